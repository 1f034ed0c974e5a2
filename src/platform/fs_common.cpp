// What files share on every system: moving an open file from one owner to another, the names of
// new files beside a target, replacing a file's content, and the failure texts.
#include <cstdint>
#include <random>

#include "platform/errno_text.h"
#include "platform/fs.h"
#include "platform/fs_error.h"

namespace platform {

FsStatus pathError(const std::string& op, const std::string& path, int err) {
  return FsStatus::failure(op + " " + path + ": " + errnoText(err));
}

FsStatus closedError(const std::string& op, const std::string& path) {
  return FsStatus::failure(op + " " + path + ": file already closed");
}

std::string besideName(const std::string& dir) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Unguessable, so that nobody can plant anything under the name ahead of us.
  std::random_device random;
  uint64_t bits = (static_cast<uint64_t>(random()) << 32) ^ random();
  std::string name = dir + ".zuq-";
  for (int i = 0; i < 16; ++i, bits >>= 4) name += kHex[bits & 15];
  return name + ".tmp";
}

FsStatus replaceFileContent(const std::string& path, const std::string& data) {
  FsResult<File> created = File::createBeside(path, 0644);
  if (!created.ok()) return created.status;
  File& file = created.value;
  const std::string newPath = file.name();
  FsStatus status = file.write(data.data(), data.size());
  FsStatus closed = file.close();
  if (status.ok()) status = closed;
  if (status.ok()) status = renameReplacing(newPath, path);
  if (!status.ok()) (void)removePath(newPath);  // the text it held is of no use to anyone
  return status;
}

File::File(File&& other) noexcept : fd_(other.fd_), name_(std::move(other.name_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();  // nobody is left to hear of a failure to close the file given up
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    other.fd_ = -1;
  }
  return *this;
}

}  // namespace platform
