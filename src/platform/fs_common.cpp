// What files share on every system: moving an open file from one owner to another.
#include "platform/fs.h"

namespace platform {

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
