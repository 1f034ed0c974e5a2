#include "zuqprobeinterface/filecheck.h"

#include "zuq/io.h"

namespace zuqprobeinterface {

bool checkFileIsExist(const std::string& path) { return zuq::StatPath(path).ok(); }

bool checkFileNotDirIsExist(const std::string& path) {
  zuq::Result<zuq::FileInfo> st = zuq::StatPath(path);
  return st.ok() && !st.value.isDir;
}

bool checkFileIsSpecial(const std::string& path) {
  zuq::Result<zuq::FileInfo> st = zuq::StatPath(path);
  return st.ok() && !st.value.isDir && !st.value.isRegular;
}

}  // namespace zuqprobeinterface
