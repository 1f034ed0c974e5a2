// The failure texts of the file layer, for its own sources: "OP PATH: REASON".
#ifndef PLATFORM_FS_ERROR_H_
#define PLATFORM_FS_ERROR_H_

#include <string>

#include "platform/fs.h"

namespace platform {

// "open PATH: no such file or directory", from an errno value.
FsStatus pathError(const std::string& op, const std::string& path, int err);

// "read PATH: file already closed".
FsStatus closedError(const std::string& op, const std::string& path);

}  // namespace platform

#endif  // PLATFORM_FS_ERROR_H_
