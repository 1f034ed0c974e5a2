/*
 * Answers each question with a single status call, so a status that cannot be read, for any
 * reason, counts as not existing.
 */
#include "zuqprobeinterface/filecheck.h"

#include "platform/fs.h"

namespace zuqprobeinterface {

bool checkFileIsExist(const std::string& path) { return platform::statPath(path).ok(); }

bool checkFileNotDirIsExist(const std::string& path) {
  platform::FsResult<platform::FileInfo> st = platform::statPath(path);
  return st.ok() && !st.value.isDir;
}

bool checkFileIsSpecial(const std::string& path) {
  platform::FsResult<platform::FileInfo> st = platform::statPath(path);
  // A path that is neither a directory nor a regular file is one of the special kinds.
  return st.ok() && !st.value.isDir && !st.value.isRegular;
}

}  // namespace zuqprobeinterface
