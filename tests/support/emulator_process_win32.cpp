// The emulator through the emulator launcher: a Windows program (under Wine) cannot start the
// Linux emulator itself, so it asks the launcher, and the connection it keeps open holds the
// emulator. Admin requests are plain HTTP/1.1 over Winsock, one connection each.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support/emulator_process.h"

namespace zuqtest {

namespace {

constexpr DWORD kTimeoutMs = 60000;

bool winsockReady() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// A connection to 127.0.0.1:port whose reads give up after kTimeoutMs; INVALID_SOCKET on failure.
SOCKET connectLoopback(int port) {
  if (!winsockReady()) return INVALID_SOCKET;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  DWORD timeout = kTimeoutMs;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

bool sendAll(SOCKET s, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    int n = send(s, data.data() + sent, static_cast<int>(data.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// One line without its newline; false when the connection ends or times out first.
bool readLine(SOCKET s, std::string* line) {
  char c;
  while (recv(s, &c, 1, 0) == 1) {
    if (c == '\n') return true;
    *line += c;
  }
  return false;
}

// The launcher's address from ZUQ_EMULATOR_LAUNCHER ("127.0.0.1:PORT"); 0 when unset or another.
int launcherPort() {
  const char* value = std::getenv("ZUQ_EMULATOR_LAUNCHER");
  const std::string prefix = "127.0.0.1:";
  if (value == nullptr || std::string(value).rfind(prefix, 0) != 0) return 0;
  return std::atoi(value + prefix.size());
}

}  // namespace

std::unique_ptr<EmulatorProcess> EmulatorProcess::Start(const std::vector<std::string>& args,
                                                        std::string* error) {
  int launcher = launcherPort();
  if (launcher <= 0) {
    *error = "ZUQ_EMULATOR_LAUNCHER does not give the emulator launcher as 127.0.0.1:PORT";
    return nullptr;
  }
  SOCKET s = connectLoopback(launcher);
  if (s == INVALID_SOCKET) {
    *error = "cannot reach the emulator launcher on port " + std::to_string(launcher);
    return nullptr;
  }
  std::string line;
  if (!sendAll(s, nlohmann::json{{"args", args}}.dump() + "\n") || !readLine(s, &line) ||
      line.rfind("port ", 0) != 0) {
    closesocket(s);
    *error = "emulator did not come up (launcher said: \"" + line + "\")";
    return nullptr;
  }
  int port = std::atoi(line.c_str() + 5);
  return std::unique_ptr<EmulatorProcess>(new EmulatorProcess(static_cast<std::intptr_t>(s), port));
}

EmulatorProcess::~EmulatorProcess() {
  SOCKET s = static_cast<SOCKET>(child_);
  // Wait for "stopped" so the emulator is gone (and its port free) when this returns.
  std::string line;
  if (sendAll(s, "stop\n")) readLine(s, &line);
  closesocket(s);
}

EmulatorProcess::Answer EmulatorProcess::admin(const std::string& method, const std::string& route,
                                               const std::string& query,
                                               const std::string& json) const {
  Answer answer;
  SOCKET s = connectLoopback(port_);
  if (s == INVALID_SOCKET) return answer;
  std::string target = "/_admin/" + route + (query.empty() ? "" : "?" + query);
  std::string body = (method != "GET" && method != "DELETE") ? json : "";
  std::string request =
      method + " " + target + " HTTP/1.1\r\nHost: " + ipEndpoint() +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  std::string reply;
  if (sendAll(s, request)) {
    char buf[16 * 1024];
    int n;
    while ((n = recv(s, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
    // A read that failed (not a clean end) leaves the answer incomplete.
    if (n < 0) reply.clear();
  }
  closesocket(s);
  // "HTTP/1.1 200 OK\r\n...\r\n\r\nBODY"; the emulator frames every answer with Content-Length
  // and closes after it, as asked.
  size_t headerEnd = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.", 0) != 0 || headerEnd == std::string::npos) return answer;
  size_t space = reply.find(' ');
  answer.status = std::atol(reply.c_str() + space + 1);
  answer.body = reply.substr(headerEnd + 4);
  return answer;
}

}  // namespace zuqtest
