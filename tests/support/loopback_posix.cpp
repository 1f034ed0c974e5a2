// The socket primitives of the loopback listeners, on POSIX sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "support/loopback.h"

namespace zuqtest {

namespace sock {

// A listening socket on 127.0.0.1 with a kernel-chosen port; -1 on failure.
std::intptr_t listenLoopback(int backlog, int* port, int receiveBuffer) {
  // SOCK_CLOEXEC keeps these sockets out of processes spawned later, such as the emulator.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Set before listening so accepted connections advertise a small window from the start.
  if (receiveBuffer > 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zeroed port in addr makes bind take a free port; getsockname then reads back which one.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

namespace {
bool waitFor(std::intptr_t s, short events, int ms) {
  pollfd p = {static_cast<int>(s), events, 0};
  // poll also counts POLLERR or POLLHUP in revents as ready, so a following recv or send is what
  // reports the error.
  return poll(&p, 1, ms) > 0;
}
}  // namespace

bool waitReadable(std::intptr_t s, int ms) { return waitFor(s, POLLIN, ms); }
bool waitWritable(std::intptr_t s, int ms) { return waitFor(s, POLLOUT, ms); }

std::intptr_t acceptOne(std::intptr_t listener) {
  return accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
}

std::intptr_t connectLoopback(int port, int receiveTimeoutMs) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Milliseconds are split into seconds and microseconds, e.g. 1500 gives {1, 500000}.
  timeval timeout = {receiveTimeoutMs / 1000, (receiveTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

long recvSome(std::intptr_t s, char* buf, size_t n) {
  return static_cast<long>(recv(static_cast<int>(s), buf, n, 0));
}

long sendSome(std::intptr_t s, const char* buf, size_t n) {
  // MSG_NOSIGNAL turns a write to a closed peer into -1 instead of SIGPIPE, which would end the
  // test process; MSG_DONTWAIT keeps the call from blocking.
  return static_cast<long>(send(static_cast<int>(s), buf, n, MSG_NOSIGNAL | MSG_DONTWAIT));
}

void closeSocket(std::intptr_t s) { close(static_cast<int>(s)); }

std::intptr_t connectPending(int port) {
  // SOCK_NONBLOCK makes connect return at once with the handshake still in progress.
  int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (c < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  (void)!connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);  // in progress
  // The socket is returned whether or not connect reported progress; its result is deliberately
  // discarded.
  return c;
}

}  // namespace sock

}  // namespace zuqtest
