// Open files over POSIX descriptors. Errors read like "open PATH: no such file or directory".
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errno_text.h"
#include "zuq/io.h"

namespace zuq {

namespace {

// Builds texts such as "open PATH: no such file or directory" from an operation, a path and an
// errno value.
Error pathError(const std::string& op, const std::string& path, int err) {
  return Error::Text(op + " " + path + ": " + platform::errnoText(err));
}

// Trailing slashes are dropped, but a path made only of slashes keeps one: "/a/b/" gives "b",
// "///" gives "/", and a path with no slash is returned whole.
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
  // st_mtim carries seconds and nanoseconds separately; they are combined into one count of
  // nanoseconds since the epoch.
  info.modTimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.isDir = S_ISDIR(st.st_mode);
  info.isRegular = S_ISREG(st.st_mode);
  return info;
}

}  // namespace

Result<std::unique_ptr<File>> File::Open(const std::string& path) {
  int fd;
  // open is retried while a signal interrupts it, and errno is read right after the loop, before
  // another call can change it. O_CLOEXEC keeps the descriptor from passing into programs started
  // with exec.
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, pathError("open", path, errno)};
  return {std::unique_ptr<File>(new File(fd, path)), Error()};
}

Result<std::unique_ptr<File>> File::Create(const std::string& path) {
  int fd;
  // O_TRUNC empties an existing file; the mode 0666 is reduced by the umask.
  do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, pathError("open", path, errno)};
  return {std::unique_ptr<File>(new File(fd, path)), Error()};
}

Result<std::unique_ptr<File>> File::CreateExclusive(const std::string& path) {
  int fd;
  // O_EXCL makes the open fail when the path already exists, so an existing file is never opened
  // here.
  do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, pathError("open", path, errno)};
  return {std::unique_ptr<File>(new File(fd, path)), Error()};
}

Result<std::unique_ptr<File>> File::OpenAppend(const std::string& path, int perm) {
  int fd;
  // O_APPEND sends every write to the current end of the file; perm applies only when the file is
  // created, reduced by the umask.
  do fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, perm);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, pathError("open", path, errno)};
  return {std::unique_ptr<File>(new File(fd, path)), Error()};
}

File::~File() {
  // Closes only a descriptor that Close has not already released.
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> File::Read(char* buf, size_t n) {
  if (fd_ < 0) return {0, Error::Text("read " + name_ + ": file already closed")};
  // A zero-byte request returns at once, without a system call.
  if (n == 0) return {0, Error()};
  ssize_t got;
  do got = ::read(fd_, buf, n);
  while (got < 0 && errno == EINTR);
  if (got < 0) return {0, pathError("read", name_, errno)};
  return {static_cast<size_t>(got), Error()};
}

Error File::Write(const char* buf, size_t n) {
  if (fd_ < 0) return Error::Text("write " + name_ + ": file already closed");
  // write may take fewer bytes than asked; the loop advances past each part until all n are out,
  // retrying on EINTR.
  while (n > 0) {
    ssize_t put = ::write(fd_, buf, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return pathError("write", name_, errno);
    }
    buf += put;
    n -= static_cast<size_t>(put);
  }
  return Error();
}

int64_t File::ContentLength() const {
  struct stat st;
  // The size comes from fstat and does not depend on the position; -1 when the file is closed or
  // fstat fails.
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t File::Tell() const {
  if (fd_ < 0) return -1;
  return static_cast<int64_t>(::lseek(fd_, 0, SEEK_CUR));
}

Error File::Seek(int64_t offset) {
  if (fd_ < 0) return Error::Text("seek " + name_ + ": file already closed");
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return pathError("seek", name_, errno);
  }
  return Error();
}

Error File::Close() {
  // fd_ is cleared before close, so a second Close returns success without closing the number
  // again; EINTR from close is not reported.
  if (fd_ < 0) return Error();
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return pathError("close", name_, errno);
  return Error();
}

Result<size_t> File::ReadAt(char* buf, size_t n, int64_t offset) const {
  if (fd_ < 0) return {0, Error::Text("read " + name_ + ": file already closed")};
  size_t total = 0;
  // pread reads at offset + total and never moves the file position. The loop gathers up to n
  // bytes and stops early at end of file, returning the short count with no error: 8 bytes asked
  // at offset 8 of a 10-byte file give 2. An error drops any count already read.
  while (total < n) {
    ssize_t got = ::pread(fd_, buf + total, n - total, static_cast<off_t>(offset + total));
    if (got < 0) {
      if (errno == EINTR) continue;
      return {0, pathError("read", name_, errno)};
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  return {total, Error()};
}

Result<FileInfo> File::Stat() const {
  struct stat st;
  if (fd_ < 0) return {{}, Error::Text("stat " + name_ + ": file already closed")};
  if (::fstat(fd_, &st) != 0) return {{}, pathError("stat", name_, errno)};
  return {infoFrom(name_, st), Error()};
}

Result<FileInfo> StatPath(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so the info describes the target, while the name still comes from
  // the path given.
  if (::stat(path.c_str(), &st) != 0) return {{}, pathError("stat", path, errno)};
  return {infoFrom(path, st), Error()};
}

}  // namespace zuq
