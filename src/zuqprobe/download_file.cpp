#include "zuqprobe/download_file.h"

#include <utility>

#include "zuqprobe/local_files.h"

namespace zuqprobe {

zuq::Result<std::unique_ptr<DownloadFile>> DownloadFile::create(const std::string& target) {
  zuq::Result<std::unique_ptr<zuq::File>> made = local_files::createBeside(target, 0666);
  if (!made.ok()) return {nullptr, made.err};
  std::unique_ptr<zuq::File> file = std::move(made.value);
  return {std::unique_ptr<DownloadFile>(new DownloadFile(std::move(file), target)), zuq::Error()};
}

DownloadFile::DownloadFile(std::unique_ptr<zuq::File> file, std::string target)
    : file_(std::move(file)), newPath_(file_->Name()), target_(std::move(target)) {}

DownloadFile::~DownloadFile() {
  if (committed_) return;
  (void)file_->Close();                 // its bytes are thrown away
  (void)local_files::remove(newPath_);  // nothing else has this name
}

zuq::Error DownloadFile::commit() {
  // A failed close can mean the last bytes never reached the disk: the target is kept then.
  if (zuq::Error err = file_->Close()) return err;
  if (zuq::Error err = local_files::moveOver(newPath_, target_)) return err;
  committed_ = true;
  return zuq::Error();
}

}  // namespace zuqprobe
