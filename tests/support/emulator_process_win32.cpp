// A Windows program (under Wine) cannot start the Linux emulator itself: it always gets it from
// the emulator launcher (ZUQ_EMULATOR_LAUNCHER). Admin requests are plain HTTP/1.1 over Winsock,
// one connection each.
#include <cstdlib>

#include "support/emulator_process.h"
#include "support/loopback.h"

namespace zuqtest {

namespace {

constexpr int kTimeoutMs = 60000;

}  // namespace

std::unique_ptr<EmulatorProcess> EmulatorProcess::StartChild(const std::vector<std::string>&,
                                                             std::string* error) {
  *error = "ZUQ_EMULATOR_LAUNCHER does not give the emulator launcher as 127.0.0.1:PORT";
  return nullptr;
}

void EmulatorProcess::StopChild(std::intptr_t) {}  // never started here

EmulatorProcess::Answer EmulatorProcess::admin(const std::string& method, const std::string& route,
                                               const std::string& query,
                                               const std::string& json) const {
  Answer answer;
  std::intptr_t s = sock::connectLoopback(port_, kTimeoutMs);
  if (s < 0) return answer;
  std::string target = "/_admin/" + route + (query.empty() ? "" : "?" + query);
  std::string body = (method != "GET" && method != "DELETE") ? json : "";
  std::string request =
      method + " " + target + " HTTP/1.1\r\nHost: " + ipEndpoint() +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  std::string reply;
  if (sock::sendAll(s, request, kTimeoutMs)) {
    char buf[16 * 1024];
    long n;
    while ((n = sock::recvSome(s, buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
    // A read that failed (not a clean end) leaves the answer incomplete.
    if (n < 0) reply.clear();
  }
  sock::closeSocket(s);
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
