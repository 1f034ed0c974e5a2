/*
 * POSIX helpers for checkpoint files: the local zone offset in effect at a given time, and an
 * in-place rewrite of a file's whole content. Failures report the operation, the path and the
 * errno text.
 */
#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "platform/errno_text.h"
#include "zuq/upload.h"

namespace zuq {

int32_t localZoneOffset(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) return 0;
  // The result is seconds east of UTC, read from tm_gmtoff.
  return static_cast<int32_t>(tm.tm_gmtoff);
}

namespace {
Error fileError(const char* op, const std::string& path, int err) {
  return Error::Text(std::string(op) + " " + path + ": " + platform::errnoText(err));
}
}  // namespace

Error replaceFileContent(const std::string& path, const std::string& data) {
  int fd;
  // There is no O_TRUNC here, so the old bytes stay until they are overwritten. Mode 0644 applies
  // only when the file is created.
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fileError("open", path, errno);
  Error err;
  size_t done = 0;
  while (err.ok() && done < data.size()) {
    ssize_t put = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (put < 0 && errno != EINTR) {
      err = fileError("write", path, errno);
    } else if (put > 0) {
      done += static_cast<size_t>(put);
    }
  }
  // This cuts off whatever lay past the new end: writing 10 bytes over an old 40 leaves a 10-byte
  // file.
  if (err.ok() && ::ftruncate(fd, static_cast<off_t>(data.size())) != 0) {
    err = fileError("truncate", path, errno);
  }
  // A close failure is reported only when nothing failed earlier, so the first error is kept.
  if (::close(fd) != 0 && err.ok()) err = fileError("close", path, errno);
  return err;
}

}  // namespace zuq
