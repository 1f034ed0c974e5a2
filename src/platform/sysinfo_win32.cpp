#include "platform/process.h"
#include "platform/sysinfo.h"

namespace platform {

namespace {

std::string trimSpace(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// One fact from `uname FLAG` (standard output and error together), or `fallback` when the
// command is missing or fails, as it is on a Windows machine without such a tool.
std::string unameFact(const char* flag, const std::string& fallback) {
  CommandResult r = runCommand("uname", {flag}, true);
  if (!r.started || r.exitStatus != 0) return fallback;
  return trimSpace(r.output);
}

SysInfo readSysInfo() {
  return {unameFact("-s", buildOsName()), unameFact("-r", "-"), unameFact("-m", buildArchName())};
}

}  // namespace

const SysInfo& sysInfo() {
  static const SysInfo info = readSysInfo();
  return info;
}

}  // namespace platform
