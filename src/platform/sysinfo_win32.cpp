#include "platform/process.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

namespace platform {

namespace {

// One fact from `uname FLAG` (standard output and error together), or `fallback` when the
// command is missing or fails, as it is on a Windows machine without such a tool.
std::string unameFact(const char* flag, const std::string& fallback) {
  CommandResult r = runCommand("uname", {flag}, true);
  if (!r.started || r.exitStatus != 0) return fallback;
  return std::string(trimAscii(r.output));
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
