// What files share on every system: moving an open file from one owner to another, and the
// failure texts.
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
