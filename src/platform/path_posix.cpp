/*
 * POSIX path rules by text alone: cleanPath splits on "/" into elements, drops empty and "." ones,
 * folds ".." against the element before it and joins the rest again. joinPath glues two parts with
 * "/" and hands the result to cleanPath, while splitPath only cuts after the last "/".
 */
#include <vector>

#include "platform/path.h"

namespace platform {

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    std::string elem = path.substr(i, end - i);
    i = end + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." cancels a real element before it; with nothing to cancel it stays in a relative
      // path ("a/../.." gives "..") and is dropped after the root ("/../a" gives "/a").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back("..");
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // A rooted path never comes out empty since out starts with "/"; a relative one whose elements
  // all cancel, as "a/..", becomes ".".
  return out.empty() ? "." : out;
}

std::string joinPath(const std::string& dir, const std::string& file) {
  if (dir.empty() && file.empty()) return "";
  if (dir.empty()) return cleanPath(file);
  if (file.empty()) return cleanPath(dir);
  return cleanPath(dir + "/" + file);
}

std::pair<std::string, std::string> splitPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

}  // namespace platform
