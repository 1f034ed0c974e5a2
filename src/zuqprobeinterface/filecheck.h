// Two questions the probes ask about a local path before they use it.
#ifndef ZUQPROBEINTERFACE_FILECHECK_H_
#define ZUQPROBEINTERFACE_FILECHECK_H_

#include <string>

namespace zuqprobeinterface {

// True when the status of `path` can be read, whether it is a file or a directory.
bool checkFileIsExist(const std::string& path);

// True when `path` exists and is not a directory; false when it is missing, a directory, or its
// status cannot be read for any other reason.
bool checkFileNotDirIsExist(const std::string& path);

}  // namespace zuqprobeinterface

#endif  // ZUQPROBEINTERFACE_FILECHECK_H_
