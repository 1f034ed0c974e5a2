// Files as streams, in-memory readers, file windows, and the copy helpers.
#include "zuq/io.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/fs.h"
#include "zuq/file_layer.h"

namespace zuq {

// io.h declares Handle only by name, so the platform file type stays out of the header; File
// reaches it only through handle_.
struct File::Handle {
  platform::File file;
};

namespace internal {

// An ok status maps to the empty Error, any other to an Error carrying the file layer's own text.
Error fileError(const platform::FsStatus& status) {
  return status.ok() ? Error() : Error::Text(status.text());
}

std::unique_ptr<File> adoptFile(platform::File file) {
  return std::make_unique<File>(std::make_unique<File::Handle>(File::Handle{std::move(file)}));
}

}  // namespace internal

namespace {

using internal::fileError;

// A failed open yields a null file together with the layer's error; on success the platform file
// is moved into a new File.
Result<std::unique_ptr<File>> from(platform::FsResult<platform::File> opened) {
  if (!opened.ok()) return {nullptr, fileError(opened.status)};
  return {internal::adoptFile(std::move(opened.value)), Error()};
}

FileInfo fromFs(platform::FileInfo info) {
  return {std::move(info.name), info.size, info.modTimeNs, info.isDir, info.isRegular};
}

}  // namespace

File::File(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

File::~File() = default;

const std::string& File::Name() const { return handle_->file.name(); }

Result<std::unique_ptr<File>> File::Open(const std::string& path) {
  return from(platform::File::open(path));
}

Result<std::unique_ptr<File>> File::Create(const std::string& path) {
  return from(platform::File::create(path));
}

Result<std::unique_ptr<File>> File::CreateExclusive(const std::string& path, int perm) {
  return from(platform::File::createExclusive(path, perm));
}

Result<std::unique_ptr<File>> File::OpenAppend(const std::string& path, int perm) {
  return from(platform::File::openAppend(path, perm));
}

Result<size_t> File::Read(char* buf, size_t n) {
  platform::FsResult<size_t> r = handle_->file.read(buf, n);
  // The count and the error are passed on together, as the layer reports them.
  return {r.value, fileError(r.status)};
}

Error File::Write(const char* buf, size_t n) { return fileError(handle_->file.write(buf, n)); }

// This is the file's size, not the bytes left after the position, so a request announces the whole
// file even after a Seek.
int64_t File::ContentLength() const { return handle_->file.size(); }

int64_t File::Tell() const { return handle_->file.tell(); }

Error File::Seek(int64_t offset) { return fileError(handle_->file.seek(offset)); }

Error File::Close() { return fileError(handle_->file.close()); }

Result<size_t> File::ReadAt(char* buf, size_t n, int64_t offset) const {
  platform::FsResult<size_t> r = handle_->file.readAt(buf, n, offset);
  return {r.value, fileError(r.status)};
}

Result<FileInfo> File::Stat() const {
  platform::FsResult<platform::FileInfo> r = handle_->file.stat();
  return {fromFs(std::move(r.value)), fileError(r.status)};
}

Result<size_t> BytesReader::Read(char* buf, size_t n) {
  // Takes at most what remains after pos_; at the end k is 0, which tells the caller the data is
  // used up. Seek keeps pos_ within data_.size(), so the subtraction cannot wrap.
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return {k, Error()};
}

Error BytesReader::Seek(int64_t offset) {
  // Seeking to exactly data_.size() is allowed and leaves nothing to read; negative or larger
  // offsets are refused and pos_ stays where it was.
  if (offset < 0 || static_cast<uint64_t>(offset) > data_.size()) {
    return Error::Text("zuq: seek outside the buffer");
  }
  pos_ = static_cast<size_t>(offset);
  return Error();
}

Result<size_t> SectionReader::Read(char* buf, size_t n) {
  // A drained window, or a request for zero bytes, returns 0 without asking the file.
  if (pos_ >= end_ || n == 0) return {0, Error()};
  // Never asks beyond the window: with pos_ 8, end_ 108 and n of 1 MiB, want is 100.
  size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), end_ - pos_));
  // ReadAt takes an absolute offset, so the shared file's own position is neither used nor moved.
  Result<size_t> r = file_->ReadAt(buf, want, pos_);
  if (!r.ok()) return r;
  if (r.value == 0) {
    // Cut short since the window was chosen: sending less would store a shorter object.
    return {0, Error::Text("zuq: read " + file_->Name() + ": the file ends at byte " +
                           std::to_string(pos_) + ", inside the window of bytes " +
                           std::to_string(start_) + " to " + std::to_string(end_ - 1))};
  }
  pos_ += static_cast<int64_t>(r.value);
  return r;
}

Error SectionReader::Seek(int64_t offset) {
  // Offsets are relative to the window start, and an offset equal to the length is the end and is
  // allowed. For a window at 2 of length 5, Seek(3) reads from file byte 5 and Seek(6) is refused.
  if (offset < 0 || offset > end_ - start_) return Error::Text("zuq: seek outside the section");
  pos_ = start_ + offset;
  return Error();
}

Result<int64_t> Copy(Writer& w, Reader& r) {
  // As large as what an answer's reader takes from the connection at once, so that a body read
  // goes straight into it; never zeroed, since every byte written out was read in first.
  constexpr size_t kCopyBuffer = 1 << 20;
  auto buf = std::make_unique_for_overwrite<char[]>(kCopyBuffer);
  int64_t total = 0;
  for (;;) {
    Result<size_t> got = r.Read(buf.get(), kCopyBuffer);
    // A read error returns the bytes already written along with it; on a write error total leaves
    // out the chunk that failed.
    if (!got.ok()) return {total, got.err};
    if (got.value == 0) return {total, Error()};
    if (Error err = w.Write(buf.get(), got.value)) return {total, err};
    total += static_cast<int64_t>(got.value);
  }
}

Result<std::string> ReadAll(Reader& r) {
  std::string out;
  // Starts at 32 KiB and doubles after each read (64, 128, 256, 512 KiB) until it reaches 1 MiB,
  // where it stays.
  size_t chunk = 32 * 1024;
  for (;;) {
    size_t at = out.size();
    // Grows the string first so Read fills its storage directly; the resize after the read cuts it
    // back to the bytes actually read.
    out.resize(at + chunk);
    Result<size_t> got = r.Read(out.data() + at, chunk);
    if (!got.ok()) {
      // On error the string keeps everything read before the failing call and is returned together
      // with the error.
      out.resize(at);
      return {std::move(out), got.err};
    }
    out.resize(at + got.value);
    if (got.value == 0) return {std::move(out), Error()};
    if (chunk < 1024 * 1024) chunk *= 2;
  }
}

}  // namespace zuq
