#include "zuqprobeinterface/filecheck.h"

#include <filesystem>

#include "zuq/io.h"

namespace zuqprobeinterface {

bool checkFileIsExist(const std::string& path) { return zuq::StatPath(path).ok(); }

bool checkFileNotDirIsExist(const std::string& path) {
  zuq::Result<zuq::FileInfo> st = zuq::StatPath(path);
  return st.ok() && !st.value.isDir;
}

bool removeLocalFile(const std::string& path) {
  // Taken as UTF-8 on every system: a plain char path would be read in the ANSI code page on
  // Windows, where a name outside it (a user directory named in Chinese) then misses the file.
  std::error_code ec;
  return std::filesystem::remove(std::filesystem::path(std::u8string(path.begin(), path.end())),
                                 ec) &&
         !ec;
}

}  // namespace zuqprobeinterface
