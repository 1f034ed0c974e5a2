#include "zuq/conf.h"

#include "platform/sysinfo.h"
#include "platform/text.h"
#include "zuq/version.h"

namespace zuq {

namespace {

std::string makeUserAgent() {
  const platform::SysInfo& info = platform::sysInfo();
  return "vexmor-sdk-cpp/" ZUQ_VERSION " (" + info.name + "/" + info.release + "/" + info.machine +
         ";" + std::string(platform::trimAscii(platform::compilerVersion())) + ")";
}

// Computed while the program starts, before any thread of the library exists.
[[maybe_unused]] const std::string& startupUserAgent = userAgent();

}  // namespace

const std::string& userAgent() {
  static const std::string ua = makeUserAgent();
  return ua;
}

Config getDefaultZuqConfig() {
  Config c;
  c.UserAgent = userAgent();
  return c;
}

}  // namespace zuq
