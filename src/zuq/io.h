// Byte streams shared by the storage client and the tool: readers, writers, open files, and
// in-memory buffers.
//
// A request body is a Reader. Its ContentLength() tells how the body is framed: a known length
// is sent with Content-Length, an unknown one (-1) with chunked transfer coding. Seekable readers
// let a request digest its body in one pass and send it in a second pass from the same offset.
// None of these objects is safe for concurrent use; each belongs to one thread at a time.
#ifndef ZUQ_IO_H_
#define ZUQ_IO_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zuq/error.h"

namespace zuq {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to n bytes into buf. Returns the number read; 0 (with no error) at the end.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  // The length a request announces for this body, or -1 when it is not known.
  virtual int64_t ContentLength() const { return -1; }
  // Whether Tell/Seek work; a reader that cannot seek is read once.
  virtual bool Seekable() const { return false; }
  virtual int64_t Tell() const { return -1; }
  virtual Error Seek(int64_t /*offset*/) { return Error::Text("zuq: reader cannot seek"); }
  // Releases what the reader holds; later reads fail. Safe to call twice.
  virtual Error Close() { return Error(); }
  // What the bytes are read from, for error texts: a file's path; empty when nothing names it.
  virtual std::string Source() const { return std::string(); }
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all n bytes or returns an error.
  virtual Error Write(const char* buf, size_t n) = 0;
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

// An open file of the file layer as a stream. As a request body it announces the file's whole
// size. Error texts are the file layer's ("open PATH: no such file or directory").
class File : public Reader, public Writer {
 public:
  // Open an existing file for reading.
  static Result<std::unique_ptr<File>> Open(const std::string& path);
  // Create for reading and writing, truncating an existing file (mode 0666 before umask).
  static Result<std::unique_ptr<File>> Create(const std::string& path);
  // Create only if no file of that name exists, for reading and writing, with the permission
  // bits `perm` (before umask).
  static Result<std::unique_ptr<File>> CreateExclusive(const std::string& path, int perm = 0600);
  // Open for appending, creating with the given permission bits when missing.
  static Result<std::unique_ptr<File>> OpenAppend(const std::string& path, int perm);

  // The open file of the system that a File stands for, known inside the library alone
  // (zuq/file_layer.h makes a File of one).
  struct Handle;
  explicit File(std::unique_ptr<Handle> handle);
  ~File() override;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  Result<size_t> Read(char* buf, size_t n) override;
  Error Write(const char* buf, size_t n) override;
  int64_t ContentLength() const override;
  bool Seekable() const override { return true; }
  int64_t Tell() const override;
  Error Seek(int64_t offset) override;
  Error Close() override;
  std::string Source() const override { return Name(); }

  // Reads at an absolute offset without moving the file position; safe from several threads.
  Result<size_t> ReadAt(char* buf, size_t n, int64_t offset) const;
  Result<FileInfo> Stat() const;
  const std::string& Name() const;

 private:
  std::unique_ptr<Handle> handle_;
};

// Reads from an in-memory copy of bytes; announces the unread length.
class BytesReader : public Reader {
 public:
  explicit BytesReader(std::string bytes) : data_(std::move(bytes)) {}
  Result<size_t> Read(char* buf, size_t n) override;
  int64_t ContentLength() const override { return static_cast<int64_t>(data_.size() - pos_); }
  bool Seekable() const override { return true; }
  int64_t Tell() const override { return static_cast<int64_t>(pos_); }
  Error Seek(int64_t offset) override;

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Reads the window [offset, offset+length) of a file it does not own, through File::ReadAt, so
// several section readers may share one file across threads. Its length is not announced,
// so a request sends it chunked. A file that ends inside the window is a read error naming the
// file: the window's bytes are all there or the read fails, never a shorter window.
class SectionReader : public Reader {
 public:
  SectionReader(File* file, int64_t offset, int64_t length)
      : file_(file), start_(offset), pos_(offset), end_(offset + length) {}
  Result<size_t> Read(char* buf, size_t n) override;
  bool Seekable() const override { return true; }
  int64_t Tell() const override { return pos_ - start_; }
  Error Seek(int64_t offset) override;
  std::string Source() const override { return file_->Name(); }

 private:
  File* file_;
  int64_t start_, pos_, end_;
};

// Appends everything written to a string.
class StringWriter : public Writer {
 public:
  Error Write(const char* buf, size_t n) override {
    out.append(buf, n);
    return Error();
  }
  std::string out;
};

// Copies from r to w until r's end or the first error; returns the bytes copied, also together
// with the error when one ends the copy.
Result<int64_t> Copy(Writer& w, Reader& r);

// Reads r to its end into a string.
Result<std::string> ReadAll(Reader& r);

}  // namespace zuq

#endif  // ZUQ_IO_H_
