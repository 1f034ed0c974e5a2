/*
 * Thin wrappers over platform file calls. They turn platform statuses into zuq::Error through
 * fileError, and platform files into zuq::File through adoptFile.
 */
#include "zuqprobe/local_files.h"

#include <utility>

#include "platform/fs.h"
#include "zuq/file_layer.h"

namespace zuqprobe::local_files {

zuq::Result<std::unique_ptr<zuq::File>> openForReading(const std::string& path) {
  return zuq::File::Open(path);
}

int64_t sizeOf(const std::string& path) {
  platform::FsResult<platform::FileInfo> st = platform::statPath(path);
  // Any stat failure gives -1, so callers cannot tell a missing file from another error.
  return st.ok() ? st.value.size : -1;
}

zuq::Error remove(const std::string& path) {
  return zuq::internal::fileError(platform::removePath(path));
}

zuq::Result<std::string> workingDirectory() {
  platform::FsResult<std::string> wd = platform::currentDirectory();
  // On failure, returns an empty path with the converted error.
  if (!wd.ok()) return {"", zuq::internal::fileError(wd.status)};
  return {std::move(wd.value), zuq::Error()};
}

// Creates a new file in the target's directory with the permissions perm; on failure, returns a
// null file with the converted error.
zuq::Result<std::unique_ptr<zuq::File>> createBeside(const std::string& target, int perm) {
  platform::FsResult<platform::File> made = platform::File::createBeside(target, perm);
  if (!made.ok()) return {nullptr, zuq::internal::fileError(made.status)};
  return {zuq::internal::adoptFile(std::move(made.value)), zuq::Error()};
}

// Renames from onto to through renameReplacing, which replaces an existing to.
zuq::Error moveOver(const std::string& from, const std::string& to) {
  return zuq::internal::fileError(platform::renameReplacing(from, to));
}

}  // namespace zuqprobe::local_files
