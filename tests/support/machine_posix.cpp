// The POSIX side of the tests' machine helpers: setenv, and the shell stand-ins of
// tests/fakes/bin linked in by symbolic links.
#include <stdlib.h>

#include "support/machine.h"

namespace zuqtest {

std::optional<std::string> getEnv(const std::string& name) {
  const char* v = getenv(name.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

std::string fakesDir() { return std::string(ZUQ_SOURCE_DIR) + "/tests/fakes/bin"; }

std::string pathWith(const std::string& dir, const std::string& rest) {
  return rest.empty() ? dir : dir + ":" + rest;
}

void installFake(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::create_symlink(fakesDir() + "/" + name, dir / name);
}

std::string pingCall(const std::string& host) { return "ping -c 4 " + host; }
std::string routeTracer() { return "traceroute"; }

std::string refusedConnectionText() { return "connection refused"; }

}  // namespace zuqtest
