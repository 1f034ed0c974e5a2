// The loopback listeners, on the platform's socket primitives.
#include "support/loopback.h"

namespace zuqtest {

int refusedLoopbackPort() {
  // Binds a listener with a kernel-chosen port and closes it at once, so the port is left with no
  // listener; if listening fails, the starting value 1 is returned.
  int port = 1;
  std::intptr_t s = sock::listenLoopback(1, &port);
  if (s >= 0) sock::closeSocket(s);
  return port;
}

SilentServer::SilentServer(bool readRequest) : readRequest_(readRequest) {
  // Without reading, a small receive window makes a large request body stall soon.
  fd_ = sock::listenLoopback(16, &port_, readRequest ? 0 : 4096);
  // The thread starts only when the listener exists; the destructor relies on joinable() to tell
  // whether there is one to join.
  if (fd_ >= 0) thread_ = std::thread([this] { run(); });
}

SilentServer::~SilentServer() {
  // The thread is joined before conns_ is closed, since run() pushes onto conns_ on that thread.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (std::intptr_t c : conns_) sock::closeSocket(c);
  if (fd_ >= 0) sock::closeSocket(fd_);
}

void SilentServer::run() {
  char buf[64 * 1024];
  while (!stop_) {
    // With no connections the wait is 50 ms; once any exist it drops to 10 ms so their pending
    // data is drained more often.
    if (sock::waitReadable(fd_, conns_.empty() ? 50 : 10)) {
      std::intptr_t c = sock::acceptOne(fd_);
      if (c >= 0) conns_.push_back(c);
    }
    if (!readRequest_) continue;
    for (std::intptr_t c : conns_) {
      // A zero wait only checks readiness, and whatever arrives is discarded in buf.
      if (sock::waitReadable(c, 0)) sock::recvSome(c, buf, sizeof buf);
    }
  }
}

FullBacklogListener::FullBacklogListener() {
  // Backlog 0 is asked for, and nothing ever calls accept on this socket.
  fd_ = sock::listenLoopback(0, &port_);
  if (fd_ < 0) return;
  // A backlog of 0 still queues a connection or two; fill it with our own.
  for (int i = 0; i < 4; ++i) {
    std::intptr_t c = sock::connectPending(port_);
    if (c < 0) break;
    fillers_.push_back(c);
  }
  // Gives the filler handshakes time to reach the accept queue before a test makes its own
  // attempt.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

FullBacklogListener::~FullBacklogListener() {
  for (std::intptr_t c : fillers_) sock::closeSocket(c);
  if (fd_ >= 0) sock::closeSocket(fd_);
}

CannedServer::CannedServer(std::map<std::string, CannedAnswer> byPath)
    : byPath_(std::move(byPath)) {
  fd_ = sock::listenLoopback(16, &port_);
  if (fd_ >= 0) thread_ = std::thread([this] { run(); });
}

std::vector<std::string> CannedServer::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

CannedServer::~CannedServer() {
  stop_ = true;
  // thread_ is joined first because run() appends to served_; after that nothing else touches
  // served_, so iterating it needs no lock.
  if (thread_.joinable()) thread_.join();
  for (std::thread& t : served_) t.join();
  if (fd_ >= 0) sock::closeSocket(fd_);
}

void CannedServer::run() {
  while (!stop_) {
    if (!sock::waitReadable(fd_, 50)) continue;
    std::intptr_t c = sock::acceptOne(fd_);
    if (c < 0) continue;
    // The count rises before the serving thread starts, so connections() already includes a
    // connection whose head has not yet been read.
    ++accepted_;
    std::lock_guard<std::mutex> lock(mu_);
    served_.emplace_back([this, c] { serve(c); });
  }
}

void CannedServer::serve(std::intptr_t conn) {
  std::string request;
  char buf[4096];
  // Reads until the blank line ending the head, until the peer closes or fails, or until the
  // server stops.
  while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
    if (!sock::waitReadable(conn, 50)) continue;
    long n = sock::recvSome(conn, buf, sizeof buf);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    const size_t end = request.find("\r\n\r\n");
    // The head is kept including its blank line; when no blank line arrived, everything received
    // is kept.
    requests_.push_back(end == std::string::npos ? request : request.substr(0, end + 4));
  }
  // "GET /path?query HTTP/1.1": the answer goes by the path.
  size_t sp = request.find(' ');
  // For "GET /a?b=1 HTTP/1.1" the first space is at 3 and the next at 10, giving substr(4, 6) =
  // "/a?b=1", and the lookup below uses "/a".
  std::string target =
      sp == std::string::npos ? "" : request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
  auto it = byPath_.find(target.substr(0, target.find('?')));
  CannedAnswer answer;
  if (it != byPath_.end()) {
    answer = it->second;
  } else {
    answer.head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
  // No time limit (-1); only a failed send or the stop flag ends the sending.
  bool open = sock::sendAll(conn, answer.head, -1, &stop_);
  // With repeat negative the loop goes on until a send fails or the server stops.
  for (int i = 0; open && (answer.repeat < 0 || i < answer.repeat); ++i) {
    // The gap is slept in 10 ms steps so a stopping server waits at most about 10 ms here.
    for (auto waited = std::chrono::milliseconds(0); waited < answer.gap && !stop_;
         waited += std::chrono::milliseconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    open = sock::sendAll(conn, answer.piece, -1, &stop_);
  }
  sock::closeSocket(conn);
}

namespace sock {

bool sendAll(std::intptr_t s, const std::string& data, int ms, const std::atomic<bool>* stop) {
  constexpr int kSliceMs = 50;
  size_t done = 0;
  int waited = 0;
  while (done < data.size()) {
    if (stop != nullptr && *stop) return false;
    // Each unanswered wait adds one 50 ms slice; with ms = 60000 the send gives up after 1200
    // slices in a row without room.
    if (!waitWritable(s, kSliceMs)) {
      waited += kSliceMs;
      if (ms >= 0 && waited >= ms) return false;
      continue;
    }
    // The count restarts after each write, so `ms` limits each stall, not the whole send.
    waited = 0;
    long n = sendSome(s, data.data() + done, data.size() - done);
    if (n < 0) return false;
    // A return of 0 adds nothing and the loop waits for room again.
    done += static_cast<size_t>(n);
  }
  return true;
}

bool readLine(std::intptr_t s, std::string* line, int ms) {
  char c;
  // A recvSome result of 0 (peer closed) or an error ends the line as false, like a time-out.
  while (waitReadable(s, ms) && recvSome(s, &c, 1) == 1) {
    if (c == '\n') return true;
    *line += c;
  }
  return false;
}

}  // namespace sock

}  // namespace zuqtest
