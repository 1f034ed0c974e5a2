// Loopback listeners that misbehave on purpose, for tests of time limits: one that accepts
// connections and never answers, and one whose accept queue is full so that connecting hangs.
#ifndef SUPPORT_LOOPBACK_H_
#define SUPPORT_LOOPBACK_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace zuqtest {

// Accepts every connection on 127.0.0.1 and reads (and drops) what arrives, never answering.
// With readRequest false it accepts but never reads, so a large request body stalls.
class SilentServer {
 public:
  explicit SilentServer(bool readRequest = true);
  ~SilentServer();
  int port() const { return port_; }
  bool ok() const { return fd_ >= 0; }

 private:
  void run();
  // Sockets are file descriptors on POSIX and SOCKET handles on Windows; -1 is none on both.
  std::intptr_t fd_ = -1;
  int port_ = 0;
  bool readRequest_;
  std::atomic<bool> stop_{false};
  std::vector<std::intptr_t> conns_;
  std::thread thread_;
};

// A listener that never accepts, with its accept queue filled by connections of its own, so a
// further connection attempt to it gets no answer until it gives up.
class FullBacklogListener {
 public:
  FullBacklogListener();
  ~FullBacklogListener();
  int port() const { return port_; }
  bool ok() const { return fd_ >= 0; }

 private:
  std::intptr_t fd_ = -1;
  int port_ = 0;
  std::vector<std::intptr_t> fillers_;
};

}  // namespace zuqtest

#endif  // SUPPORT_LOOPBACK_H_
