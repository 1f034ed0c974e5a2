// What the tool's tests need from the machine, the same way on every system: environment
// variables set for one test, and the stand-in network commands of this build and how this
// system spells them. The system-specific parts live in machine_posix.cpp and machine_win32.cpp.
// The environment belongs to the whole process: not for use from several threads at once.
#ifndef SUPPORT_MACHINE_H_
#define SUPPORT_MACHINE_H_

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zuqtest {

// The variable's value, nullopt when it is not set.
std::optional<std::string> getEnv(const std::string& name);
// Sets the variable (an empty value stays set, as empty), or removes it for nullopt. The
// change reaches child processes.
void setEnv(const std::string& name, const std::optional<std::string>& value);

// Environment variables set for one test; every one is put back when the object goes.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const std::string& name, const std::optional<std::string>& value) { set(name, value); }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) setEnv(it->first, it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::optional<std::string>& value) {
    saved_.emplace_back(name, getEnv(name));
    setEnv(name, value);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The directory that holds this build's stand-ins for ping, the route tracer and nslookup
// (tests/fakes). They record their calls in the file ZUQ_FAKE_CALLS names, one line each: the
// command and its arguments, tab-separated.
std::string fakesDir();
// A PATH value with `dir` first and then `rest` (which may be empty).
std::string pathWith(const std::string& dir, const std::string& rest);
// Puts the stand-in `name` ("ping", "nslookup", ...) into `dir`, under the name this system
// looks up.
void installFake(const std::filesystem::path& dir, const std::string& name);

// How this system runs the tool's network commands: the stand-in call (command and arguments
// joined by spaces) that "ping HOST" becomes, and the name of the route tracer that "tracert"
// runs.
std::string pingCall(const std::string& host);
std::string routeTracer();

// The words by which this system's HTTP transport says that a connection was refused.
std::string refusedConnectionText();

}  // namespace zuqtest

#endif  // SUPPORT_MACHINE_H_
