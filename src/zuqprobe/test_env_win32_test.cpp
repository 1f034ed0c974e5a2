// The Windows side of the tests' machine helpers: the process environment through the wide API
// (what child processes inherit), the stand-in commands built as fakes/bin/*.exe in the build
// tree, and Winsock.
// winsock2.h before windows.h, which would otherwise bring the old winsock.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on
#include <gtest/gtest.h>

#include "platform/wide.h"
#include "zuqprobe/test_env.h"

namespace zuqprobetest {

std::optional<std::string> getEnv(const std::string& name) {
  const std::wstring wname = platform::widen(name);
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), v.data(), n);
  v.resize(n);
  return platform::narrow(v);
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  SetEnvironmentVariableW(platform::widen(name).c_str(),
                          value ? platform::widen(*value).c_str() : nullptr);
}

namespace {

// A build-tree path as a Windows program sees it: the Linux root is drive Z: under Wine, and a
// path without a drive would be taken on the drive of the working directory.
std::string windowsPath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path.starts_with("\\") ? "Z:" + path : path;
}

std::string fakeFileName(const std::string& name) {
  return name == "chcp" ? name + ".com" : name + ".exe";
}

}  // namespace

std::string fakesDir() { return windowsPath(std::string(ZUQ_BINARY_DIR) + "/fakes/bin"); }

std::string pathWith(const std::string& dir, const std::string& rest) {
  return rest.empty() ? dir : dir + ";" + rest;
}

void installFake(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::copy_file(std::filesystem::path(fakesDir()) / fakeFileName(name),
                             dir / fakeFileName(name));
}

std::string pingCall(const std::string& host) { return "ping " + host; }
std::string routeTracer() { return "tracert"; }

namespace {

void startWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  return addr;
}

// A socket bound to 127.0.0.1 on a free port; INVALID_SOCKET on failure.
SOCKET boundLoopbackSocket(int* port) {
  startWinsock();
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr = loopback(0);
  int len = sizeof addr;
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (s != INVALID_SOCKET) closesocket(s);
    return INVALID_SOCKET;
  }
  *port = ntohs(addr.sin_port);
  return s;
}

}  // namespace

int refusedLoopbackPort() {
  int port = 1;
  SOCKET s = boundLoopbackSocket(&port);
  if (s != INVALID_SOCKET) closesocket(s);
  return port;
}

std::string refusedConnectionText() { return "actively refused it"; }

CannedHttpServer::CannedHttpServer(std::map<std::string, std::string> answers)
    : answers_(std::move(answers)) {
  SOCKET s = boundLoopbackSocket(&port_);
  if (s == INVALID_SOCKET || listen(s, 8) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1: error " << WSAGetLastError();
  }
  fd_ = static_cast<std::intptr_t>(s);
  thread_ = std::thread([this] { serve(); });
}

CannedHttpServer::~CannedHttpServer() {
  // One connection of our own wakes the accept, which then sees the stop flag.
  stop_ = true;
  SOCKET wake = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr = loopback(port_);
  connect(wake, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  thread_.join();
  closesocket(wake);
  closesocket(static_cast<SOCKET>(fd_));
}

void CannedHttpServer::serve() {
  while (true) {
    SOCKET c = accept(static_cast<SOCKET>(fd_), nullptr, nullptr);
    if (c == INVALID_SOCKET) return;
    if (stop_) {
      closesocket(c);
      return;
    }
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      int n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    const std::string answer = answerFor(head);
    send(c, answer.data(), static_cast<int>(answer.size()), 0);
    shutdown(c, SD_SEND);
    closesocket(c);
  }
}

}  // namespace zuqprobetest
