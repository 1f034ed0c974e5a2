#include "zuq/conf.h"

#include "platform/sysinfo.h"

namespace zuq {

namespace {

std::string trim(std::string s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string makeUserAgent() {
  const platform::SysInfo& info = platform::sysInfo();
  return "vexmor-sdk-cpp/0.1.1 (" + info.name + "/" + info.release + "/" + info.machine + ";" +
         trim(platform::compilerVersion()) + ")";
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
