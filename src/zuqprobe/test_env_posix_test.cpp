// The POSIX side of the tests' machine helpers: setenv, the shell stand-ins of tests/fakes/bin
// linked in by symbolic links, and BSD sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "zuqprobe/test_env.h"

namespace zuqprobetest {

// getenv gives null only for an unset variable, so a variable set to empty returns "" rather than
// nullopt.
std::optional<std::string> getEnv(const std::string& name) {
  const char* v = getenv(name.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    // An overwrite flag of 1 replaces any existing value.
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
  // A symbolic link, so the installed name runs the script in tests/fakes/bin; create_symlink
  // throws if dir/name already exists.
  std::filesystem::create_symlink(fakesDir() + "/" + name, dir / name);
}

// -c 4 limits ping to four echo requests.
std::string pingCall(const std::string& host) { return "ping -c 4 " + host; }
std::string routeTracer() { return "traceroute"; }

namespace {

// A socket bound to 127.0.0.1 on a free port; -1 on failure.
int boundLoopbackSocket(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed sin_port (port 0) lets the system pick a free port, which getsockname then reads
  // back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Short-circuit order: bind and getsockname run only on a valid fd. On any failure the socket is
  // closed and *port is left unchanged.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

int refusedLoopbackPort() {
  // The socket is closed at once, so nothing listens on the port; if binding failed, 1 is
  // returned.
  int port = 1;
  int fd = boundLoopbackSocket(&port);
  if (fd >= 0) close(fd);
  return port;
}

std::string refusedConnectionText() { return "connection refused"; }

CannedHttpServer::CannedHttpServer(std::map<std::string, std::string> answers)
    : answers_(std::move(answers)) {
  int fd = boundLoopbackSocket(&port_);
  // A nonfatal failure: the constructor goes on, and the serving thread is started anyway.
  if (fd < 0 || listen(fd, 8) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1: " << strerror(errno);
  }
  fd_ = fd;
  thread_ = std::thread([this] { serve(); });
}

CannedHttpServer::~CannedHttpServer() {
  // shutdown makes the blocked accept fail, so serve returns and join can finish.
  shutdown(static_cast<int>(fd_), SHUT_RDWR);  // wakes the accept
  thread_.join();
  close(static_cast<int>(fd_));
}

void CannedHttpServer::serve() {
  while (true) {
    // One connection at a time; any accept error ends the loop.
    int c = accept(static_cast<int>(fd_), nullptr, nullptr);
    if (c < 0) return;
    std::string head;
    char buf[1024];
    // Reads until the blank line that ends the head, or until the peer closes or errors; a body is
    // not read.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    const std::string answer = answerFor(head);
    (void)!write(c, answer.data(), answer.size());
    // Closing after each answer matches the Connection: close of the canned answers.
    close(c);
  }
}

}  // namespace zuqprobetest
