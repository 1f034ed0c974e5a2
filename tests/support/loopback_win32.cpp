// The socket primitives of the loopback listeners, on Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "support/loopback.h"

namespace zuqtest {

namespace {

bool winsockReady() {
  // A function-local static runs WSAStartup (version 2.2) once, on first use; its result is kept,
  // so a failed start makes every later call here fail too.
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
  // Winsock ignores select's first argument; exactly one of the read or write sets is passed, and
  // the milliseconds are split as on POSIX, e.g. 250 gives {0, 250000}.
  return select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &wait) > 0;
}

}  // namespace

namespace sock {

// A listening socket on 127.0.0.1 with a system-chosen port; -1 on failure.
std::intptr_t listenLoopback(int backlog, int* port, int receiveBuffer) {
  // Every function that creates a socket checks this first, since Winsock calls fail until
  // WSAStartup succeeds.
  if (!winsockReady()) return -1;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  // Set before listening so accepted connections advertise a small window from the start.
  if (receiveBuffer > 0) {
    // Winsock's setsockopt takes the option value as const char*.
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
               sizeof receiveBuffer);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  // The zeroed port lets the system choose one; getsockname reports it back into addr.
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

std::intptr_t connectLoopback(int port, int receiveTimeoutMs) {
  if (!winsockReady()) return -1;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  // Winsock takes SO_RCVTIMEO as a DWORD of milliseconds, not the timeval used on POSIX.
  DWORD timeout = static_cast<DWORD>(receiveTimeoutMs);
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(s);
    return -1;
  }
  return static_cast<std::intptr_t>(s);
}

long recvSome(std::intptr_t s, char* buf, size_t n) {
  // recv gives SOCKET_ERROR (-1) on error and 0 at an orderly close, which fits the header's "<= 0
  // at the end or on error".
  return recv(handle(s), buf, static_cast<int>(n), 0);
}

long sendSome(std::intptr_t s, const char* buf, size_t n) {
  // Each send is capped at 65536 bytes so the length fits the int that Winsock takes.
  int put = send(handle(s), buf, static_cast<int>(n > 65536 ? 65536 : n), 0);
  // A full buffer on the non-blocking socket gives 0, so sendAll waits for room and tries again
  // instead of failing.
  if (put == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
  return put;
}

void closeSocket(std::intptr_t s) { closesocket(handle(s)); }

std::intptr_t connectPending(int port) {
  if (!winsockReady()) return -1;
  SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (c == INVALID_SOCKET) return -1;
  u_long nonBlocking = 1;
  // Non-blocking so connect returns at once while the handshake is still pending.
  ioctlsocket(c, FIONBIO, &nonBlocking);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  // The result is ignored, since on a non-blocking socket it reports that the connection is still
  // pending.
  connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);  // in progress
  return static_cast<std::intptr_t>(c);
}

}  // namespace sock

}  // namespace zuqtest
