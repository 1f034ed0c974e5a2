// What the tool's tests need from the machine, the same way on every system: environment
// variables set for one test, fresh temporary directories, the stand-in network commands of this
// build and how this system spells them, and a loopback HTTP server with canned answers.
// Tests only; the system-specific parts live in test_env_posix_test.cpp and
// test_env_win32_test.cpp.
#ifndef ZUQPROBE_TEST_ENV_H_
#define ZUQPROBE_TEST_ENV_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zuqprobetest {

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

// A new empty directory under the system's temporary directory, named `prefix` and random
// digits, as its canonical path. The caller removes it.
inline std::filesystem::path makeTempDir(const std::string& prefix) {
  std::random_device seed;
  std::mt19937_64 rng(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  while (true) {
    std::filesystem::path dir = base / (prefix + std::to_string(rng() % 1000000000));
    if (std::filesystem::create_directory(dir)) return std::filesystem::canonical(dir);
  }
}

// A fresh temporary directory as the working directory while the object lives; afterwards the
// old working directory is restored and the directory removed.
class ScopedTempCwd {
 public:
  explicit ScopedTempCwd(const std::string& prefix)
      : old_(std::filesystem::current_path()), dir_(makeTempDir(prefix)) {
    std::filesystem::current_path(dir_);
  }
  ~ScopedTempCwd() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  ScopedTempCwd(const ScopedTempCwd&) = delete;
  ScopedTempCwd& operator=(const ScopedTempCwd&) = delete;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path old_, dir_;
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

// A port on 127.0.0.1 that was free a moment ago, so that a connection to it is refused.
int refusedLoopbackPort();
// The words by which this system's HTTP transport says that a connection was refused.
std::string refusedConnectionText();

// A loopback HTTP server that answers each request with the canned answer for its path (404
// for any other) and closes the connection; it keeps the request heads it received.
class CannedHttpServer {
 public:
  explicit CannedHttpServer(std::map<std::string, std::string> answers);
  ~CannedHttpServer();
  CannedHttpServer(const CannedHttpServer&) = delete;
  CannedHttpServer& operator=(const CannedHttpServer&) = delete;

  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  void serve();
  // Records the request head and returns the answer for its path.
  std::string answerFor(const std::string& head) {
    size_t sp = head.find(' ');
    std::string path =
        sp == std::string::npos ? "" : head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(head);
    }
    auto it = answers_.find(path);
    return it != answers_.end() ? it->second
                                : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                                  "Connection: close\r\n\r\n";
  }

  std::map<std::string, std::string> answers_;
  std::intptr_t fd_ = -1;  // the listening socket
  std::atomic<bool> stop_{false};
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

}  // namespace zuqprobetest

#endif  // ZUQPROBE_TEST_ENV_H_
