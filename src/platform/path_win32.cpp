// Windows path rules: "\" and "/" both separate, a leading volume name ("C:" or "\\host\share")
// belongs to the directory part, and cleaned or joined paths use "\".

#include <vector>

#include "platform/path.h"

namespace platform {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Length of the volume name that leads `path`: 2 for "C:", the "\\host\share" prefix of a UNC
// path, else 0.
size_t volumeLength(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return 2;
  }
  if (path.size() >= 5 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2]) &&
      path[2] != '.') {
    size_t n = 3;
    while (n < path.size() && !isSeparator(path[n])) ++n;  // host
    if (n + 1 < path.size() && !isSeparator(path[n + 1])) {
      ++n;
      while (n < path.size() && !isSeparator(path[n])) ++n;  // share
      return n;
    }
  }
  return 0;
}

}  // namespace

std::string cleanPath(const std::string& path) {
  size_t volLen = volumeLength(path);
  std::string vol = path.substr(0, volLen);
  for (char& c : vol) {
    if (c == '/') c = '\\';
  }
  std::string rest = path.substr(volLen);
  if (rest.empty()) {
    // A UNC volume stands for its root; a drive alone means its working directory.
    return volLen > 2 ? vol : vol + ".";
  }
  bool rooted = isSeparator(rest[0]);
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t end = i;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    std::string elem = rest.substr(i, end - i);
    i = end + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back("..");
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = vol + (rooted ? "\\" : "");
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '\\';
    out += parts[k];
  }
  if (out.empty()) return ".";
  if (out == vol) return vol + ".";
  return out;
}

std::string joinPath(const std::string& dir, const std::string& file) {
  if (dir.empty() && file.empty()) return "";
  if (dir.empty()) return cleanPath(file);
  if (file.empty()) return cleanPath(dir);
  // "C:" + "x" is "C:x", relative to that drive's working directory, not its root.
  if (dir.size() == 2 && volumeLength(dir) == 2) return cleanPath(dir + file);
  return cleanPath(dir + "\\" + file);
}

std::pair<std::string, std::string> splitPath(const std::string& path) {
  size_t volLen = volumeLength(path);
  size_t i = path.size();
  while (i > volLen && !isSeparator(path[i - 1])) --i;
  return {path.substr(0, i), path.substr(i)};
}

}  // namespace platform
