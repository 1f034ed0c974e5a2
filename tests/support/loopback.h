// Loopback listeners for tests, most of them misbehaving on purpose: one that accepts connections
// and never answers, one whose accept queue is full so that connecting hangs, and one that answers
// each request with a canned script (plain answers, endless bodies, drips, oversized heads,
// redirects); and a port where nothing listens. The listeners are built on the few socket
// primitives below, which loopback_posix.cpp and loopback_win32.cpp provide.
#ifndef SUPPORT_LOOPBACK_H_
#define SUPPORT_LOOPBACK_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zuqtest {

// A port on 127.0.0.1 that was free a moment ago, so that a connection to it is refused.
int refusedLoopbackPort();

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

// What a CannedServer sends for one request: `head` at once, then `piece` `repeat` times (for
// ever when repeat is negative: until the client goes away or the server stops) with `gap`
// between sends, then it closes the connection.
struct CannedAnswer {
  std::string head;
  std::string piece;
  int repeat = 0;
  std::chrono::milliseconds gap{0};
};

// Answers every request on 127.0.0.1 by the path of its request target (without the query): the
// answer listed for that path, or an empty 404; then closes the connection. Each connection is
// served on a thread of its own; the request heads received are kept.
class CannedServer {
 public:
  explicit CannedServer(std::map<std::string, CannedAnswer> byPath);
  ~CannedServer();
  int port() const { return port_; }
  bool ok() const { return fd_ >= 0; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return "http://" + hostPort() + path; }
  // Connections accepted so far.
  int connections() const { return accepted_; }
  // The request heads received so far (up to the blank line), oldest first.
  std::vector<std::string> requests();

 private:
  void run();
  void serve(std::intptr_t conn);
  std::map<std::string, CannedAnswer> byPath_;
  std::intptr_t fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;  // guards served_ and requests_
  std::vector<std::thread> served_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Socket primitives of the platform, for the listeners above and the emulator launcher's client
// (support code only).
namespace sock {
std::intptr_t listenLoopback(int backlog, int* port, int receiveBuffer = 0);
// Waits up to `ms` for the socket to be readable (or writable); false on time-out or error.
bool waitReadable(std::intptr_t s, int ms);
bool waitWritable(std::intptr_t s, int ms);
std::intptr_t acceptOne(std::intptr_t listener);  // -1 when none
// A connection to 127.0.0.1:port whose reads give up after `receiveTimeoutMs`; -1 on failure.
std::intptr_t connectLoopback(int port, int receiveTimeoutMs);
long recvSome(std::intptr_t s, char* buf, size_t n);        // <= 0 at the end or on error
long sendSome(std::intptr_t s, const char* buf, size_t n);  // < 0 on error
void closeSocket(std::intptr_t s);
// Starts a connection to 127.0.0.1:port without waiting for it to complete; -1 on failure.
std::intptr_t connectPending(int port);
// Sends all of `data`; false on an error, when no room comes for `ms` (negative: no limit), or
// once `*stop` is set.
bool sendAll(std::intptr_t s, const std::string& data, int ms,
             const std::atomic<bool>* stop = nullptr);
// One line without its newline, waiting up to `ms` for each byte; false when the connection ends
// or stays silent that long first.
bool readLine(std::intptr_t s, std::string* line, int ms);
}  // namespace sock

}  // namespace zuqtest

#endif  // SUPPORT_LOOPBACK_H_
