// Files over POSIX descriptors; paths are bytes, taken as they are.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/errno_text.h"
#include "platform/fs.h"
#include "platform/fs_error.h"

namespace platform {

namespace {

// The last element of a path, without trailing slashes: "a/b/" gives "b" (end stops at 3, the
// slash found is at 1), "b" gives "b", and "/" or "///" gives "/" because end never drops below 1.
std::string baseName(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos || end == 1) return path.substr(0, end);
  return path.substr(slash + 1, end - slash - 1);
}

FileInfo infoFrom(const std::string& path, const struct stat& st) {
  FileInfo info;
  info.name = baseName(path);
  info.size = static_cast<int64_t>(st.st_size);
  // Seconds and nanoseconds joined into one count: 2 s and 5 ns give 2000000005.
  info.modTimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.isDir = S_ISDIR(st.st_mode);
  info.isRegular = S_ISREG(st.st_mode);
  return info;
}

// Adds O_CLOEXEC so the descriptor is closed in programs started by exec, and repeats an open cut
// short by a signal; on failure it returns -1 with errno left for the caller.
int openRetrying(const std::string& path, int flags, int perm) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, perm);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

FsResult<File> File::open(const std::string& path) {
  int fd = openRetrying(path, O_RDONLY, 0);
  if (fd < 0) return {File(), pathError("open", path, errno)};
  return {File(fd, path), FsStatus()};
}

FsResult<File> File::create(const std::string& path) {
  // An existing file is cut to zero length; a new one gets 0666 less the process umask.
  int fd = openRetrying(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return {File(), pathError("open", path, errno)};
  return {File(fd, path), FsStatus()};
}

FsResult<File> File::createExclusive(const std::string& path, int perm) {
  // Fails, rather than opening, when anything already has the name.
  int fd = openRetrying(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, perm);
  if (fd < 0) return {File(), pathError("open", path, errno)};
  return {File(fd, path), FsStatus()};
}

FsResult<File> File::createBeside(const std::string& target, int perm) {
  // The directory part keeps its trailing slash so besideName can append to it: "a/b/t" gives
  // "a/b/", and a bare "t" gives "", the current directory.
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  for (int attempt = 0;; ++attempt) {
    const std::string path = besideName(dir);
    // O_EXCL: a name that exists, even as a link, is never opened.
    int fd = openRetrying(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, perm);
    if (fd >= 0) return {File(fd, path), FsStatus()};
    // Only a name clash is retried, for 101 tries at most (attempt 0 to 100); the failure names
    // the target, not the random name, so the caller sees the path it passed.
    if (errno != EEXIST || attempt == 100) return {File(), pathError("open", target, errno)};
  }
}

FsResult<File> File::openAppend(const std::string& path, int perm) {
  // O_APPEND puts every write at the current end of the file, whatever the position.
  int fd = openRetrying(path, O_WRONLY | O_APPEND | O_CREAT, perm);
  if (fd < 0) return {File(), pathError("open", path, errno)};
  return {File(fd, path), FsStatus()};
}

File::~File() {
  // A failure to close here goes unreported; call close() to learn of it.
  if (fd_ >= 0) ::close(fd_);
}

FsResult<size_t> File::read(char* buf, size_t n) {
  if (fd_ < 0) return {0, closedError("read", name_)};
  if (n == 0) return {0, FsStatus()};
  ssize_t got;
  // One read, repeated only on EINTR: it may return fewer than n bytes, and 0 at the end of the
  // file.
  do got = ::read(fd_, buf, n);
  while (got < 0 && errno == EINTR);
  if (got < 0) return {0, pathError("read", name_, errno)};
  return {static_cast<size_t>(got), FsStatus()};
}

FsStatus File::write(const char* buf, size_t n) {
  if (fd_ < 0) return closedError("write", name_);
  // Loops until every byte is written, since write may take only part of the buffer; each partial
  // write moves buf forward and shrinks n.
  while (n > 0) {
    ssize_t put = ::write(fd_, buf, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return pathError("write", name_, errno);
    }
    buf += put;
    n -= static_cast<size_t>(put);
  }
  return FsStatus();
}

FsResult<size_t> File::readAt(char* buf, size_t n, int64_t offset) const {
  if (fd_ < 0) return {0, closedError("read", name_)};
  size_t total = 0;
  // pread leaves the file position alone; the loop goes on after short reads and stops early only
  // at end of file, so asking 10 bytes with 6 left returns 6 and success.
  while (total < n) {
    ssize_t got = ::pread(fd_, buf + total, n - total, static_cast<off_t>(offset + total));
    if (got < 0) {
      if (errno == EINTR) continue;
      return {0, pathError("read", name_, errno)};
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  return {total, FsStatus()};
}

FsStatus File::seek(int64_t offset) {
  if (fd_ < 0) return closedError("seek", name_);
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return pathError("seek", name_, errno);
  }
  return FsStatus();
}

int64_t File::tell() const {
  if (fd_ < 0) return -1;
  return static_cast<int64_t>(::lseek(fd_, 0, SEEK_CUR));
}

int64_t File::size() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

FsResult<FileInfo> File::stat() const {
  struct stat st;
  if (fd_ < 0) return {{}, closedError("stat", name_)};
  if (::fstat(fd_, &st) != 0) return {{}, pathError("stat", name_, errno)};
  return {infoFrom(name_, st), FsStatus()};
}

FsStatus File::close() {
  if (fd_ < 0) return FsStatus();
  int fd = fd_;
  // The descriptor is given up before the call, so a second close() or the destructor never closes
  // it again, even when the call fails.
  fd_ = -1;
  // After EINTR the descriptor is gone on Linux; closing again could close another file.
  if (::close(fd) != 0 && errno != EINTR) return pathError("close", name_, errno);
  return FsStatus();
}

FsResult<FileInfo> statPath(const std::string& path) {
  struct stat st;
  // ::stat follows symbolic links, so the info describes the file a link leads to.
  if (::stat(path.c_str(), &st) != 0) return {{}, pathError("stat", path, errno)};
  return {infoFrom(path, st), FsStatus()};
}

FsStatus removePath(const std::string& path) {
  if (::remove(path.c_str()) != 0) return pathError("remove", path, errno);
  return FsStatus();
}

FsStatus renameReplacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return FsStatus::failure("rename " + from + " " + to + ": " + errnoText(errno));
  }
  return FsStatus();
}

FsResult<std::string> currentDirectory() {
  // Starts at 4096 bytes and doubles on ERANGE (8192, 16384, ...) until the path fits; any other
  // failure ends the loop.
  std::vector<char> buf(4096);
  while (true) {
    if (getcwd(buf.data(), buf.size()) != nullptr) return {buf.data(), FsStatus()};
    if (errno != ERANGE) return {"", FsStatus::failure("getwd: " + errnoText(errno))};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace platform
