// Files by UTF-8 path on every system: open files, the status of a path, removing a path, moving
// a file over another name, replacing a file's whole content, and the working directory.
//
// A failure comes back as an FsStatus whose text names the operation, the path and the reason,
// such as "open PATH: no such file or directory". The functions are safe from several threads;
// one File belongs to one thread at a time, except for readAt.
#ifndef PLATFORM_FS_H_
#define PLATFORM_FS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace platform {

// Success, or the text of a failure.
class [[nodiscard]] FsStatus {
 public:
  FsStatus() = default;
  static FsStatus failure(std::string text) { return FsStatus(std::move(text)); }
  bool ok() const { return text_.empty(); }
  const std::string& text() const { return text_; }

 private:
  explicit FsStatus(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A value, or the status that says why there is none.
template <typename T>
struct [[nodiscard]] FsResult {
  T value{};
  FsStatus status;
  bool ok() const { return status.ok(); }
};

// Status of a file: base name, size in bytes, modification time in nanoseconds since the epoch.
// A path that is neither a directory nor a regular file names a device, a pipe or a socket
// (on Windows also a reserved device name such as NUL or CON).
struct FileInfo {
  std::string name;
  int64_t size = 0;
  int64_t modTimeNs = 0;
  bool isDir = false;
  bool isRegular = false;
};

// An open file, closed when the object goes away. Files are opened in binary mode and are not
// inherited by child processes. A default-constructed File is closed.
class File {
 public:
  // An existing file, for reading.
  static FsResult<File> open(const std::string& path);
  // For reading and writing, truncating an existing file (mode 0666 before umask).
  static FsResult<File> create(const std::string& path);
  // For reading and writing, only if no file of that name exists (a symbolic link counts as
  // one), with the permission bits `perm` (before umask): private (0600) unless told otherwise.
  static FsResult<File> createExclusive(const std::string& path, int perm = 0600);
  // For appending, created with the permission bits `perm` (before umask) when missing.
  static FsResult<File> openAppend(const std::string& path, int perm);
  // A new, empty file for reading and writing in the directory of `target`, under a name of its
  // own that nothing had (".zuq-" + random hex digits + ".tmp"), with the permission bits `perm`
  // (before umask); name() gives its path. Whatever `target` names is not touched: the file is
  // meant to be filled and then moved over it with renameReplacing. A failure names `target`,
  // the name the caller knows.
  static FsResult<File> createBeside(const std::string& target, int perm);

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Reads up to n bytes at the file position; 0 at the end.
  FsResult<size_t> read(char* buf, size_t n);
  // Writes all n bytes at the file position.
  FsStatus write(const char* buf, size_t n);
  // Reads up to n bytes at `offset` without moving the file position, fewer only at the end of
  // the file. Safe from several threads on one File.
  FsResult<size_t> readAt(char* buf, size_t n, int64_t offset) const;
  FsStatus seek(int64_t offset);
  // The file position, or -1 when closed.
  int64_t tell() const;
  // The file's size in bytes, or -1 when it cannot be read.
  int64_t size() const;
  FsResult<FileInfo> stat() const;
  // Later calls fail with "... file already closed"; closing twice is no error.
  FsStatus close();
  bool isOpen() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

 private:
  File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  int fd_ = -1;  // a descriptor of the system's C library
  std::string name_;
};

// Status of a path without opening it.
FsResult<FileInfo> statPath(const std::string& path);

// Removes the file or empty directory at `path`; fails also when there is nothing to remove.
FsStatus removePath(const std::string& path);

// Moves the file `from` to the name `to` in one step, replacing what `to` named: a link there is
// replaced itself, never followed, and at no moment is `to` missing. Both must lie on one file
// system. Windows cannot move a file that is open. The failure reads "rename FROM TO: ...".
FsStatus renameReplacing(const std::string& from, const std::string& to);

// Makes `data` the whole content of the file at `path`, with permissions 0644 (less the umask):
// a new file beside it is written and moved over it, so `path` holds the old text or the new one,
// never a part of either, and a link at `path` is replaced rather than written through.
FsStatus replaceFileContent(const std::string& path, const std::string& data);

// The current working directory; the failure reads "getwd: ...".
FsResult<std::string> currentDirectory();

}  // namespace platform

#endif  // PLATFORM_FS_H_
