// The misbehaving listeners on Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <thread>

#include "support/loopback.h"

namespace zuqtest {

namespace {

bool winsockReady() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

SOCKET handle(std::intptr_t s) { return static_cast<SOCKET>(s); }

bool waitFor(std::intptr_t s, bool write, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(handle(s), &set);
  timeval wait = {ms / 1000, (ms % 1000) * 1000};
  return select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &wait) > 0;
}

}  // namespace

namespace sock {

// A listening socket on 127.0.0.1 with a system-chosen port; -1 on failure.
std::intptr_t listenLoopback(int backlog, int* port, int receiveBuffer) {
  if (!winsockReady()) return -1;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  // Set before listening so accepted connections advertise a small window from the start.
  if (receiveBuffer > 0) {
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
               sizeof receiveBuffer);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, backlog) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    closesocket(s);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return static_cast<std::intptr_t>(s);
}

bool waitReadable(std::intptr_t s, int ms) { return waitFor(s, false, ms); }
bool waitWritable(std::intptr_t s, int ms) { return waitFor(s, true, ms); }

std::intptr_t acceptOne(std::intptr_t listener) {
  SOCKET c = accept(handle(listener), nullptr, nullptr);
  if (c == INVALID_SOCKET) return -1;
  u_long nonBlocking = 1;  // a send never waits for a client that stopped reading
  ioctlsocket(c, FIONBIO, &nonBlocking);
  return static_cast<std::intptr_t>(c);
}

long recvSome(std::intptr_t s, char* buf, size_t n) {
  return recv(handle(s), buf, static_cast<int>(n), 0);
}

long sendSome(std::intptr_t s, const char* buf, size_t n) {
  int put = send(handle(s), buf, static_cast<int>(n > 65536 ? 65536 : n), 0);
  if (put == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
  return put;
}

void closeSocket(std::intptr_t s) { closesocket(handle(s)); }

}  // namespace sock

using sock::listenLoopback;

SilentServer::SilentServer(bool readRequest) : readRequest_(readRequest) {
  fd_ = listenLoopback(16, &port_, readRequest ? 0 : 4096);
  if (fd_ >= 0) thread_ = std::thread([this] { run(); });
}

SilentServer::~SilentServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (std::intptr_t c : conns_) closesocket(handle(c));
  if (fd_ >= 0) closesocket(handle(fd_));
}

void SilentServer::run() {
  char buf[64 * 1024];
  while (!stop_) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(handle(fd_), &readable);
    // select() takes at most FD_SETSIZE (64) sockets; a test opens a handful.
    if (readRequest_) {
      for (std::intptr_t c : conns_) {
        if (readable.fd_count < FD_SETSIZE) FD_SET(handle(c), &readable);
      }
    }
    timeval wait = {0, 50 * 1000};
    if (select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
    if (FD_ISSET(handle(fd_), &readable)) {
      SOCKET c = accept(handle(fd_), nullptr, nullptr);
      if (c != INVALID_SOCKET) conns_.push_back(static_cast<std::intptr_t>(c));
    }
    for (std::intptr_t c : conns_) {
      if (FD_ISSET(handle(c), &readable)) recv(handle(c), buf, sizeof buf, 0);
    }
  }
}

FullBacklogListener::FullBacklogListener() {
  fd_ = listenLoopback(0, &port_);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port_));
  // A backlog of 0 still queues a connection or two; fill it with our own.
  for (int i = 0; i < 4; ++i) {
    SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (c == INVALID_SOCKET) break;
    u_long nonBlocking = 1;
    ioctlsocket(c, FIONBIO, &nonBlocking);
    connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers_.push_back(static_cast<std::intptr_t>(c));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

FullBacklogListener::~FullBacklogListener() {
  for (std::intptr_t c : fillers_) closesocket(handle(c));
  if (fd_ >= 0) closesocket(handle(fd_));
}

}  // namespace zuqtest
