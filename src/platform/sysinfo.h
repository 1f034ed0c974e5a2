// Facts about the machine and the build: the operating system, its release and the processor.
#ifndef PLATFORM_SYSINFO_H_
#define PLATFORM_SYSINFO_H_

#include <string>

namespace platform {

struct SysInfo {
  std::string name;     // e.g. "Linux"; falls back to buildOsName()
  std::string release;  // e.g. "6.1.0-18-amd64"; falls back to "-"
  std::string machine;  // e.g. "x86_64"; falls back to buildArchName()
};

// The running system's name, release and machine, read once. Safe from several threads.
const SysInfo& sysInfo();

// The operating system and processor this program was built for: "linux"/"windows", "amd64"/...
std::string buildOsName();
std::string buildArchName();

// A short version text of the compiler that built this program, e.g. "gcc12.2.0".
std::string compilerVersion();

}  // namespace platform

#endif  // PLATFORM_SYSINFO_H_
