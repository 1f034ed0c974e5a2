// What every platform shares: the emulator from the emulator launcher, and the admin shorthands.
#include "support/emulator_process.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support/loopback.h"
#include "zuq/url.h"

namespace zuqtest {

namespace {

constexpr int kLauncherTimeoutMs = 60000;  // the launcher gives an emulator 30 s to come up

}  // namespace

std::unique_ptr<EmulatorProcess> EmulatorProcess::Start(const std::vector<std::string>& args,
                                                        std::string* error) {
  const char* launcher = std::getenv("ZUQ_EMULATOR_LAUNCHER");
  if (launcher == nullptr || *launcher == '\0') return StartChild(args, error);
  const std::string prefix = "127.0.0.1:";
  int port = std::string(launcher).rfind(prefix, 0) == 0 ? std::atoi(launcher + prefix.size()) : 0;
  if (port <= 0) {
    *error = "ZUQ_EMULATOR_LAUNCHER does not give the emulator launcher as 127.0.0.1:PORT";
    return nullptr;
  }
  // The connection holds the emulator: it stops when the connection says "stop" or goes away.
  std::intptr_t s = sock::connectLoopback(port, kLauncherTimeoutMs);
  if (s < 0) {
    *error = "cannot reach the emulator launcher on port " + std::to_string(port);
    return nullptr;
  }
  std::string line;
  if (!sock::sendAll(s, nlohmann::json{{"args", args}}.dump() + "\n", kLauncherTimeoutMs) ||
      !sock::readLine(s, &line, kLauncherTimeoutMs) || line.rfind("port ", 0) != 0) {
    sock::closeSocket(s);
    *error = "emulator did not come up (launcher said: \"" + line + "\")";
    return nullptr;
  }
  return std::unique_ptr<EmulatorProcess>(
      new EmulatorProcess(s, /*launched=*/true, std::atoi(line.c_str() + 5)));
}

EmulatorProcess::~EmulatorProcess() {
  if (!launched_) {
    StopChild(child_);
    return;
  }
  // Wait for "stopped" so the emulator is gone (and its port free) when this returns.
  std::string line;
  if (sock::sendAll(child_, "stop\n", kLauncherTimeoutMs)) {
    sock::readLine(child_, &line, kLauncherTimeoutMs);
  }
  sock::closeSocket(child_);
}

bool EmulatorProcess::reset() const { return admin("POST", "reset").status == 200; }

bool EmulatorProcess::addFault(const std::string& json) const {
  return admin("POST", "fault", "", json).status == 200;
}

EmulatorProcess::Answer EmulatorProcess::object(const std::string& bucket,
                                                const std::string& key) const {
  return admin("GET", "object", "bucket=" + escapeQuery(bucket) + "&key=" + escapeQuery(key));
}

std::string escapeQuery(const std::string& s) { return zuq::QueryEscape(s); }

}  // namespace zuqtest
