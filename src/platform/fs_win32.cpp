// Files on Windows: UTF-8 paths become UTF-16 for the wide-character calls, so that any file
// name works whatever the ANSI code page. Open files are C runtime descriptors (binary mode, not
// inherited by child processes). Error texts read like "open PATH: no such file or directory",
// as on the other systems; the calls that only report a system error code end in "error N".
// windows.h first: the other system headers rely on its types.
// clang-format off
#include <windows.h>
// clang-format on
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>

#include "platform/fs.h"
#include "platform/fs_error.h"
#include "platform/wide.h"

namespace platform {

namespace {

// For the calls that report GetLastError(): "open PATH: error 5".
FsStatus systemError(const std::string& op, const std::string& path, DWORD err) {
  return FsStatus::failure(op + " " + path + ": error " + std::to_string(err));
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

std::string baseName(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && isSeparator(path[end - 1])) --end;
  size_t sep = path.find_last_of("/\\", end - 1);
  if (sep == std::string::npos || end == 1) return path.substr(0, end);
  return path.substr(sep + 1, end - sep - 1);
}

// 100-nanosecond intervals since 1601 to nanoseconds since 1970.
int64_t unixNanos(const FILETIME& ft) {
  int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (ticks - 116444736000000000LL) * 100;
}

FileInfo infoFrom(const std::string& path, const BY_HANDLE_FILE_INFORMATION& fi) {
  FileInfo info;
  info.name = baseName(path);
  info.size = (static_cast<int64_t>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
  info.modTimeNs = unixNanos(fi.ftLastWriteTime);
  info.isDir = (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return info;
}

// Whether `path` names a device rather than a file: a path in the device namespace ("\\.\pipe\x",
// "\\.\COM1", but not "\\.\C:\dir\file") or a reserved name such as NUL, CON, COM1 or LPT1 as
// the last element, in any case and with any extension ("nul.txt" is NUL too).
bool isDeviceName(const std::string& path) {
  if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) && path[2] == '.' &&
      isSeparator(path[3])) {
    const bool drive =
        path.size() >= 6 && std::isalpha(static_cast<unsigned char>(path[4])) && path[5] == ':';
    return !drive;
  }
  std::string name = baseName(path);
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    name = name.substr(2);  // "C:NUL", relative to the drive's directory
  }
  name = name.substr(0, name.find_first_of(".:"));  // "NUL.txt", "NUL:", "CON:stream"
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" ||
      name == "CONOUT$") {
    return true;
  }
  return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) &&
         name[3] >= '1' && name[3] <= '9';
}

// The C runtime's descriptor for `path`, or -1 with the errno value in `err`.
int openFd(const std::string& path, int flags, int perm, int* err) {
  int fd = -1;
  int pmode = (perm & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  *err = _wsopen_s(&fd, widen(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, pmode);
  return *err == 0 ? fd : -1;
}

HANDLE osHandle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

FsResult<File> File::open(const std::string& path) {
  int err;
  int fd = openFd(path, _O_RDONLY, 0, &err);
  if (fd < 0) return {File(), pathError("open", path, err)};
  return {File(fd, path), FsStatus()};
}

FsResult<File> File::create(const std::string& path) {
  int err;
  int fd = openFd(path, _O_RDWR | _O_CREAT | _O_TRUNC, 0666, &err);
  if (fd < 0) return {File(), pathError("open", path, err)};
  return {File(fd, path), FsStatus()};
}

FsResult<File> File::createExclusive(const std::string& path, int perm) {
  int err;
  int fd = openFd(path, _O_RDWR | _O_CREAT | _O_EXCL, perm, &err);
  if (fd < 0) return {File(), pathError("open", path, err)};
  return {File(fd, path), FsStatus()};
}

FsResult<File> File::createBeside(const std::string& target, int perm) {
  std::string dir;
  const size_t sep = target.find_last_of("/\\");
  if (sep != std::string::npos) {
    dir = target.substr(0, sep + 1);
  } else if (target.size() >= 2 && target[1] == ':') {
    dir = target.substr(0, 2);  // "C:name": the drive's working directory
  }
  for (int attempt = 0;; ++attempt) {
    const std::string path = besideName(dir);
    int err;
    // _O_EXCL is CREATE_NEW: a name that exists, even as a link, is never opened.
    int fd = openFd(path, _O_RDWR | _O_CREAT | _O_EXCL, perm, &err);
    if (fd >= 0) return {File(fd, path), FsStatus()};
    if (err != EEXIST || attempt == 100) return {File(), pathError("open", target, err)};
  }
}

FsResult<File> File::openAppend(const std::string& path, int perm) {
  int err;
  int fd = openFd(path, _O_WRONLY | _O_APPEND | _O_CREAT, perm, &err);
  if (fd < 0) return {File(), pathError("open", path, err)};
  return {File(fd, path), FsStatus()};
}

File::~File() {
  if (fd_ >= 0) _close(fd_);
}

FsResult<size_t> File::read(char* buf, size_t n) {
  if (fd_ < 0) return {0, closedError("read", name_)};
  if (n == 0) return {0, FsStatus()};
  unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
  int got = _read(fd_, buf, chunk);
  if (got < 0) return {0, pathError("read", name_, errno)};
  return {static_cast<size_t>(got), FsStatus()};
}

FsStatus File::write(const char* buf, size_t n) {
  if (fd_ < 0) return closedError("write", name_);
  while (n > 0) {
    unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
    int put = _write(fd_, buf, chunk);
    if (put < 0) return pathError("write", name_, errno);
    buf += put;
    n -= static_cast<size_t>(put);
  }
  return FsStatus();
}

// A positioned read on Windows moves the handle's file position, so it goes through a handle of
// its own: the file's position stays where it was and threads do not disturb each other.
FsResult<size_t> File::readAt(char* buf, size_t n, int64_t offset) const {
  if (fd_ < 0) return {0, closedError("read", name_)};
  HANDLE h = ReOpenFile(osHandle(fd_), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (h == INVALID_HANDLE_VALUE) return {0, pathError("read", name_, EIO)};
  size_t total = 0;
  FsStatus status;
  while (total < n) {
    OVERLAPPED ov{};
    uint64_t at = static_cast<uint64_t>(offset) + total;
    ov.Offset = static_cast<DWORD>(at);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD want = n - total > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n - total);
    DWORD got = 0;
    if (!ReadFile(h, buf + total, want, &got, &ov)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      status = pathError("read", name_, EIO);
      break;
    }
    if (got == 0) break;
    total += got;
  }
  CloseHandle(h);
  if (!status.ok()) return {0, status};
  return {total, FsStatus()};
}

FsStatus File::seek(int64_t offset) {
  if (fd_ < 0) return closedError("seek", name_);
  if (_lseeki64(fd_, offset, SEEK_SET) < 0) return pathError("seek", name_, errno);
  return FsStatus();
}

int64_t File::tell() const {
  if (fd_ < 0) return -1;
  return _telli64(fd_);
}

int64_t File::size() const {
  LARGE_INTEGER size;
  if (fd_ < 0 || !GetFileSizeEx(osHandle(fd_), &size)) return -1;
  return size.QuadPart;
}

FsResult<FileInfo> File::stat() const {
  if (fd_ < 0) return {{}, closedError("stat", name_)};
  BY_HANDLE_FILE_INFORMATION fi;
  if (!GetFileInformationByHandle(osHandle(fd_), &fi)) return {{}, pathError("stat", name_, EIO)};
  FileInfo info = infoFrom(name_, fi);
  info.isRegular = !info.isDir && GetFileType(osHandle(fd_)) == FILE_TYPE_DISK;
  return {info, FsStatus()};
}

FsStatus File::close() {
  if (fd_ < 0) return FsStatus();
  int fd = fd_;
  fd_ = -1;
  if (_close(fd) != 0) return pathError("close", name_, errno);
  return FsStatus();
}

FsResult<FileInfo> statPath(const std::string& path) {
  if (isDeviceName(path)) {
    // A device exists whatever the file system says of its name; it is no regular file.
    FileInfo device;
    device.name = baseName(path);
    return {device, FsStatus()};
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) {
    DWORD e = GetLastError();
    int err = (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME)
                  ? ENOENT
                  : (e == ERROR_ACCESS_DENIED ? EACCES : EIO);
    return {{}, pathError("stat", path, err)};
  }
  FileInfo info;
  info.name = baseName(path);
  info.size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.modTimeNs = unixNanos(data.ftLastWriteTime);
  info.isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.isRegular = !info.isDir && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  return {info, FsStatus()};
}

FsStatus removePath(const std::string& path) {
  std::wstring wide = widen(path);
  DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return systemError("remove", path, GetLastError());
  BOOL removed = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide.c_str())
                                                    : DeleteFileW(wide.c_str());
  if (!removed) return systemError("remove", path, GetLastError());
  return FsStatus();
}

FsStatus renameReplacing(const std::string& from, const std::string& to) {
  // A replacing move is one step on NTFS: `to` names the old file or the new one throughout. A
  // link at `to` is replaced itself.
  if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return systemError("rename " + from, to, GetLastError());
  }
  return FsStatus();
}

FsResult<std::string> currentDirectory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {"", FsStatus::failure("getwd: error " + std::to_string(GetLastError()))};
  std::wstring buf(n, L'\0');
  n = GetCurrentDirectoryW(n, buf.data());
  if (n == 0) return {"", FsStatus::failure("getwd: error " + std::to_string(GetLastError()))};
  buf.resize(n);
  return {narrow(buf), FsStatus()};
}

}  // namespace platform
