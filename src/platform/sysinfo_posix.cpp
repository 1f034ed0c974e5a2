/*
 * Fills SysInfo from uname once, on the first call; when uname fails, the build's system and
 * processor and "-" are kept.
 */
#include <sys/utsname.h>

#include "platform/sysinfo.h"

namespace platform {

namespace {
SysInfo readSysInfo() {
  SysInfo info{buildOsName(), "-", buildArchName()};
  struct utsname u;
  if (uname(&u) == 0) {
    info.name = u.sysname;
    info.release = u.release;
    info.machine = u.machine;
  }
  return info;
}
}  // namespace

const SysInfo& sysInfo() {
  static const SysInfo info = readSysInfo();
  return info;
}

}  // namespace platform
