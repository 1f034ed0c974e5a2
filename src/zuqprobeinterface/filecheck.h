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

// True when `path` exists and is neither a directory nor a regular file: a device, a pipe or a
// socket (on Windows also a reserved device name such as NUL). Such a path is never removed,
// emptied, created anew or read as a file to upload. Asks for the status only, so a pipe is not
// opened.
bool checkFileIsSpecial(const std::string& path);

}  // namespace zuqprobeinterface

#endif  // ZUQPROBEINTERFACE_FILECHECK_H_
