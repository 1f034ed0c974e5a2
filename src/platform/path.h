// Path rules of this system (here "/" is the only separator), by the text of the path alone;
// the working directory is in platform/fs.h.
#ifndef PLATFORM_PATH_H_
#define PLATFORM_PATH_H_

#include <string>
#include <utility>

namespace platform {

// The path's shortest lexical equivalent: repeated separators collapse, "." elements go, ".."
// removes the element before it (and is dropped right after the root), no trailing separator
// except for the root itself. The empty path cleans to ".".
std::string cleanPath(const std::string& path);

// Joins two paths with one separator and cleans the result; an empty part is left out, and two
// empty parts give "".
std::string joinPath(const std::string& dir, const std::string& file);

// Splits after the last separator: the directory part keeps its trailing separator, the file
// part is the rest. Either may be empty; dir + file == path.
std::pair<std::string, std::string> splitPath(const std::string& path);

}  // namespace platform

#endif  // PLATFORM_PATH_H_
