// In-memory readers, file windows, the copy helpers, and removing a path.
#include "zuq/io.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace zuq {

bool RemovePath(const std::string& path) {
  // Taken as UTF-8 on every system: a plain char path would be read in the ANSI code page on
  // Windows, where a name outside it (a user directory named in Chinese) then misses the file.
  std::error_code ec;
  return std::filesystem::remove(std::filesystem::path(std::u8string(path.begin(), path.end())),
                                 ec) &&
         !ec;
}

Result<size_t> BytesReader::Read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return {k, Error()};
}

Error BytesReader::Seek(int64_t offset) {
  if (offset < 0 || static_cast<uint64_t>(offset) > data_.size()) {
    return Error::Text("zuq: seek outside the buffer");
  }
  pos_ = static_cast<size_t>(offset);
  return Error();
}

Result<size_t> SectionReader::Read(char* buf, size_t n) {
  if (pos_ >= end_ || n == 0) return {0, Error()};
  size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), end_ - pos_));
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
  if (offset < 0 || offset > end_ - start_) return Error::Text("zuq: seek outside the section");
  pos_ = start_ + offset;
  return Error();
}

Result<int64_t> Copy(Writer& w, Reader& r) {
  std::vector<char> buf(256 * 1024);
  int64_t total = 0;
  for (;;) {
    Result<size_t> got = r.Read(buf.data(), buf.size());
    if (!got.ok()) return {total, got.err};
    if (got.value == 0) return {total, Error()};
    if (Error err = w.Write(buf.data(), got.value)) return {total, err};
    total += static_cast<int64_t>(got.value);
  }
}

Result<std::string> ReadAll(Reader& r) {
  std::string out;
  size_t chunk = 32 * 1024;
  for (;;) {
    size_t at = out.size();
    out.resize(at + chunk);
    Result<size_t> got = r.Read(out.data() + at, chunk);
    if (!got.ok()) {
      out.resize(at);
      return {std::move(out), got.err};
    }
    out.resize(at + got.value);
    if (got.value == 0) return {std::move(out), Error()};
    if (chunk < 1024 * 1024) chunk *= 2;
  }
}

}  // namespace zuq
