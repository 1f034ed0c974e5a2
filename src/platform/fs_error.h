// The failure texts of the file layer, for its own sources: "OP PATH: REASON"; and the names of
// new files beside a target.
#ifndef PLATFORM_FS_ERROR_H_
#define PLATFORM_FS_ERROR_H_

#include <string>

#include "platform/fs.h"

namespace platform {

// "open PATH: no such file or directory", from an errno value.
FsStatus pathError(const std::string& op, const std::string& path, int err);

// "read PATH: file already closed".
FsStatus closedError(const std::string& op, const std::string& path);

// A fresh name for a new file in the directory `dir` (empty, or ending in a separator): `dir` +
// ".zuq-" + 16 random hex digits + ".tmp".
std::string besideName(const std::string& dir);

}  // namespace platform

#endif  // PLATFORM_FS_ERROR_H_
