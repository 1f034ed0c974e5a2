// Resolution and connects through Winsock, the DNS servers from GetNetworkParams, the proxy
// settings from WinHTTP. The certificate chain is not read here: WinHTTP shows a server's
// certificate only after sending a request, and the handshake must send nothing.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h
#include <iphlpapi.h>
#include <windows.h>
#include <winhttp.h>

#include <cstring>
#include <memory>

#include "platform/wide.h"
#include "zuq/netfacts_backend.h"

namespace zuq::netfacts_backend {

std::string systemText(DWORD code);

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

std::string systemText(DWORD code) {
  wchar_t* msg = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  std::string text;
  if (n > 0 && msg) text = platform::narrow(std::wstring_view(msg, n));
  if (msg) LocalFree(msg);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text.empty() ? "error " + std::to_string(code) : text;
}

namespace {

bool winsockReady() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

std::string numericAddress(const sockaddr* sa, socklen_t len) {
  char buf[NI_MAXHOST] = {};
  if (getnameinfo(sa, len, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) != 0) return "";
  return buf;
}

bool socketAddress(const ResolvedAddress& a, int port, sockaddr_storage* out, int* len) {
  addrinfo hints{};
  hints.ai_family = a.ipv6 ? AF_INET6 : AF_INET;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(a.address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return false;
  }
  std::memcpy(out, found->ai_addr, found->ai_addrlen);
  *len = static_cast<int>(found->ai_addrlen);
  freeaddrinfo(found);
  return true;
}

}  // namespace

Resolution resolveBlocking(const std::string& host) {
  Resolution r;
  if (!winsockReady()) {
    r.error = "Winsock could not be started";
    return r;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    r.error = systemText(static_cast<DWORD>(rc));
    return r;
  }
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    ResolvedAddress ra;
    ra.address = numericAddress(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen));
    ra.ipv6 = a->ai_family == AF_INET6;
    ra.kind = ClassifyAddress(ra.address);
    r.addresses.push_back(ra);
  }
  freeaddrinfo(list);
  return r;
}

std::string resolveTimedOutText(std::chrono::milliseconds) { return systemText(WSAETIMEDOUT); }

std::vector<ConnectFacts> connectAll(const std::vector<ResolvedAddress>& addresses, int port,
                                     std::chrono::milliseconds limit) {
  std::vector<ConnectFacts> out(addresses.size());
  std::vector<SOCKET> socks(addresses.size(), INVALID_SOCKET);
  const Clock::time_point start = Clock::now();
  if (!winsockReady()) {
    for (size_t i = 0; i < addresses.size(); ++i) {
      out[i].address = addresses[i];
      out[i].error = "Winsock could not be started";
    }
    return out;
  }
  for (size_t i = 0; i < addresses.size(); ++i) {
    out[i].address = addresses[i];
    sockaddr_storage sa;
    int len = 0;
    if (!socketAddress(addresses[i], port, &sa, &len)) {
      out[i].error = "not an address";
      continue;
    }
    SOCKET s = socket(sa.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
      out[i].error = systemText(WSAGetLastError());
      continue;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (connect(s, reinterpret_cast<sockaddr*>(&sa), len) == 0) {
      out[i].connected = true;
      out[i].ms = msSince(start);
    } else if (WSAGetLastError() != WSAEWOULDBLOCK) {
      out[i].error = systemText(WSAGetLastError());
      out[i].ms = msSince(start);
    }
    socks[i] = s;
  }
  const Clock::time_point deadline = start + limit;
  for (;;) {
    std::vector<WSAPOLLFD> waiting;
    std::vector<size_t> which;
    for (size_t i = 0; i < socks.size(); ++i) {
      if (socks[i] != INVALID_SOCKET && !out[i].connected && out[i].error.empty()) {
        waiting.push_back({socks[i], POLLOUT, 0});
        which.push_back(i);
      }
    }
    if (waiting.empty()) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      for (size_t i : which) {
        out[i].error = systemText(WSAETIMEDOUT);
        out[i].ms = msSince(start);
      }
      break;
    }
    if (WSAPoll(waiting.data(), static_cast<ULONG>(waiting.size()), static_cast<INT>(left)) ==
        SOCKET_ERROR) {
      const std::string error = systemText(WSAGetLastError());
      for (size_t i : which) out[i].error = error;
      break;
    }
    for (size_t k = 0; k < waiting.size(); ++k) {
      if (!waiting[k].revents) continue;
      const size_t i = which[k];
      int err = 0;
      int len = sizeof err;
      getsockopt(socks[i], SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
      out[i].ms = msSince(start);
      if (err == 0 && (waiting[k].revents & POLLOUT)) {
        out[i].connected = true;
      } else {
        out[i].error = systemText(err ? static_cast<DWORD>(err) : WSAECONNREFUSED);
      }
    }
  }
  for (SOCKET s : socks) {
    if (s != INVALID_SOCKET) closesocket(s);
  }
  return out;
}

TlsFacts handshake(const std::string& /*host*/, const ResolvedAddress& address, int /*port*/,
                   const NetFactsLimits& /*limits*/) {
  TlsFacts facts;
  facts.unsupported = true;
  facts.address = address.address;
  return facts;
}

std::vector<std::pair<std::string, std::string>> systemProxySettings() {
  std::vector<std::pair<std::string, std::string>> out;
  auto text = [](const wchar_t* w) {
    return w ? RedactedProxyValue(platform::narrow(w)) : std::string();
  };
  WINHTTP_PROXY_INFO info{};
  if (WinHttpGetDefaultProxyConfiguration(&info)) {
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
      out.emplace_back("WinHTTP default proxy", text(info.lpszProxy));
      if (info.lpszProxyBypass)
        out.emplace_back("WinHTTP default proxy bypass", text(info.lpszProxyBypass));
    }
    if (info.lpszProxy) GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
  }
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
    if (ie.fAutoDetect) out.emplace_back("current user: detect settings automatically", "yes");
    if (ie.lpszAutoConfigUrl)
      out.emplace_back("current user: automatic configuration script", text(ie.lpszAutoConfigUrl));
    if (ie.lpszProxy) out.emplace_back("current user: proxy server", text(ie.lpszProxy));
    if (ie.lpszProxyBypass)
      out.emplace_back("current user: proxy bypass", text(ie.lpszProxyBypass));
    if (ie.lpszAutoConfigUrl) GlobalFree(ie.lpszAutoConfigUrl);
    if (ie.lpszProxy) GlobalFree(ie.lpszProxy);
    if (ie.lpszProxyBypass) GlobalFree(ie.lpszProxyBypass);
  }
  return out;
}

}  // namespace zuq::netfacts_backend

namespace zuq {

ResolverConfig SystemResolverConfig() {
  ResolverConfig config;
  config.source = "GetNetworkParams";
  ULONG size = 0;
  if (GetNetworkParams(nullptr, &size) != ERROR_BUFFER_OVERFLOW) {
    config.error = "no network parameters";
    return config;
  }
  std::unique_ptr<char[]> buf(new char[size]);
  auto* info = reinterpret_cast<FIXED_INFO*>(buf.get());
  if (DWORD rc = GetNetworkParams(info, &size); rc != NO_ERROR) {
    config.error = netfacts_backend::systemText(rc);
    return config;
  }
  for (IP_ADDR_STRING* s = &info->DnsServerList; s; s = s->Next) {
    if (s->IpAddress.String[0]) config.servers.push_back(s->IpAddress.String);
  }
  return config;
}

}  // namespace zuq
