// The local file of a download. The body goes into a new file created beside the target for this
// download alone, and that file is moved over the target only once the whole body is in it: a
// file or a link already under the target's name is replaced in one step, never written through,
// and a download that fails or is interrupted removes its new file and leaves the target as it
// was. Main thread only.
#ifndef ZUQPROBE_DOWNLOAD_FILE_H_
#define ZUQPROBE_DOWNLOAD_FILE_H_

#include <memory>
#include <string>

#include "zuq/error.h"
#include "zuq/io.h"

namespace zuqprobe {

class DownloadFile {
 public:
  // Creates the new file beside `target` (mode 0666 before the umask); a failure names `target`.
  static zuq::Result<std::unique_ptr<DownloadFile>> create(const std::string& target);
  // Removes the new file unless it was put in place.
  ~DownloadFile();
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  // The new file, open for writing the body.
  zuq::File& file() { return *file_; }
  const std::string& target() const { return target_; }
  // Closes the new file and moves it over the target; on failure the target stays as it was.
  zuq::Error commit();

 private:
  DownloadFile(std::unique_ptr<zuq::File> file, std::string target);

  std::unique_ptr<zuq::File> file_;
  const std::string newPath_, target_;
  bool committed_ = false;
};

}  // namespace zuqprobe

#endif  // ZUQPROBE_DOWNLOAD_FILE_H_
