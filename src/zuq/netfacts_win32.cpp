// Resolution and connects through Winsock, the DNS servers from GetNetworkParams, the proxy
// settings from WinHTTP. The handshake is Schannel's on a socket of its own (WinHTTP shows a
// server's certificate only after sending a request, and the handshake must send nothing else),
// and the certificate is judged by crypt32.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h
#include <iphlpapi.h>
#include <windows.h>
#include <winhttp.h>
#define SECURITY_WIN32
// clang-format off
#include <security.h>
#include <schannel.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/wide.h"
#include "zuq/cert_win32.h"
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

namespace {

// The system's words for a status code, with the code in hex where the system has words for it.
std::string statusText(DWORD code) {
  std::string text = systemText(code);
  if (text.rfind("error ", 0) == 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    return "error " + std::string(hex);
  }
  char hex[24];
  std::snprintf(hex, sizeof hex, " (0x%08lX)", static_cast<unsigned long>(code));
  return text + hex;
}

// Why the certificate policy refused a chain: the system's words, or (where it has none, as under
// Wine) these for the refusals people meet.
std::string policyText(DWORD code) {
  if (systemText(code).rfind("error ", 0) != 0) return statusText(code);
  const char* words = nullptr;
  switch (static_cast<HRESULT>(code)) {
    case CERT_E_UNTRUSTEDROOT:
      words = "the chain ends at a root certificate this machine does not trust";
      break;
    case CERT_E_CHAINING:
      words = "the chain does not reach an authority this machine trusts";
      break;
    case CERT_E_EXPIRED:
      words = "a certificate of the chain has expired or is not yet valid";
      break;
    case CERT_E_CN_NO_MATCH:
      words = "the certificate does not name the host";
      break;
    default:
      return statusText(code);
  }
  char hex[24];
  std::snprintf(hex, sizeof hex, " (0x%08lX)", static_cast<unsigned long>(code));
  return words + std::string(hex);
}

// The OpenSSL names of the protocol versions, as the other platforms show them.
std::string protocolText(DWORD protocol) {
  if (protocol & SP_PROT_TLS1_3_CLIENT) return "TLSv1.3";
  if (protocol & SP_PROT_TLS1_2_CLIENT) return "TLSv1.2";
  if (protocol & SP_PROT_TLS1_1_CLIENT) return "TLSv1.1";
  if (protocol & SP_PROT_TLS1_0_CLIENT) return "TLSv1";
  if (protocol & SP_PROT_SSL3_CLIENT) return "SSLv3";
  return "";
}

// The cipher as SECPKG_ATTR_CONNECTION_INFO tells it: algorithm and strength, hash, key exchange.
std::string cipherText(const SecPkgContext_ConnectionInfo& c) {
  auto alg = [](ALG_ID id) -> std::string {
    switch (id) {
      case CALG_AES_128:
      case CALG_AES_192:
      case CALG_AES_256:
      case CALG_AES:
        return "AES";
      case CALG_3DES:
        return "3DES";
      case CALG_DES:
        return "DES";
      case CALG_RC4:
        return "RC4";
      case CALG_MD5:
        return "MD5";
      case CALG_SHA1:
        return "SHA1";
      case CALG_SHA_256:
        return "SHA256";
      case CALG_SHA_384:
        return "SHA384";
      case CALG_SHA_512:
        return "SHA512";
      case CALG_RSA_KEYX:
        return "RSA";
      case CALG_DH_EPHEM:
        return "DHE";
      case CALG_ECDH:
      case CALG_ECDH_EPHEM:
        return "ECDHE";
      case 0:
        return "";
      default: {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(id));
        return hex;
      }
    }
  };
  std::string out = alg(c.aiCipher);
  if (!out.empty() && c.dwCipherStrength) out += "-" + std::to_string(c.dwCipherStrength);
  for (ALG_ID id : {c.aiHash, c.aiExch}) {
    const std::string name = alg(id);
    if (!name.empty()) out += (out.empty() ? "" : ", ") + name;
  }
  return out;
}

struct Socket {
  SOCKET s = INVALID_SOCKET;
  ~Socket() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
};

// Waits until `s` is ready for `events` or the deadline passes; the error text when it is not.
std::string waitFor(SOCKET s, SHORT events, Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return systemText(WSAETIMEDOUT);
  WSAPOLLFD p{s, events, 0};
  const int n = WSAPoll(&p, 1, static_cast<INT>(left));
  if (n == SOCKET_ERROR) return systemText(WSAGetLastError());
  if (n == 0) return systemText(WSAETIMEDOUT);
  if (p.revents & (POLLERR | POLLNVAL)) {
    int err = 0;
    int len = sizeof err;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
    return systemText(err ? static_cast<DWORD>(err) : WSAECONNRESET);
  }
  return "";
}

std::string sendAll(SOCKET s, const char* data, size_t n, Clock::time_point deadline) {
  while (n > 0) {
    const int put = send(s, data, static_cast<int>(std::min<size_t>(n, 1 << 20)), 0);
    if (put == SOCKET_ERROR) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) return systemText(WSAGetLastError());
      if (std::string e = waitFor(s, POLLOUT, deadline); !e.empty()) return e;
      continue;
    }
    data += put;
    n -= static_cast<size_t>(put);
  }
  return "";
}

// Appends what has arrived (at least one byte) to `in`.
std::string receiveSome(SOCKET s, std::string* in, Clock::time_point deadline) {
  char buf[16 * 1024];
  for (;;) {
    const int got = recv(s, buf, sizeof buf, 0);
    if (got > 0) {
      in->append(buf, static_cast<size_t>(got));
      return "";
    }
    if (got == 0) return "the server closed the connection";
    if (WSAGetLastError() != WSAEWOULDBLOCK) return systemText(WSAGetLastError());
    if (std::string e = waitFor(s, POLLIN, deadline); !e.empty()) return e;
  }
}

struct Credentials {
  CredHandle h{};
  bool held = false;
  ~Credentials() {
    if (held) FreeCredentialsHandle(&h);
  }
};

struct Context {
  CtxtHandle h{};
  bool held = false;
  ~Context() {
    if (held) DeleteSecurityContext(&h);
  }
};

// The certificates, their judgement and the connection's facts, once the handshake is done.
void readCertificates(const std::string& host, Context& ctx, TlsFacts* facts) {
  SecPkgContext_ConnectionInfo info{};
  if (QueryContextAttributesW(&ctx.h, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK) {
    facts->protocol = protocolText(info.dwProtocol);
    facts->cipher = cipherText(info);
  }
  PCCERT_CONTEXT leaf = nullptr;
  if (QueryContextAttributesW(&ctx.h, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf) != SEC_E_OK ||
      !leaf) {
    facts->verifyText = "no certificate";
    return;
  }
  for (PCCERT_CONTEXT c : Win32SentChain(leaf)) {
    facts->chain.push_back(Win32CertificateFacts(c));
    CertFreeCertificateContext(c);
  }
  Win32AlternativeNames(leaf, &facts->leafDnsNames, &facts->leafIpNames);
  facts->leafSha256 = Win32Sha256Fingerprint(leaf);
  const Win32CertificateJudgement j = Win32JudgeServerCertificate(leaf, host);
  CertFreeCertificateContext(leaf);
  facts->verified = j.judged && j.error == 0;
  if (!facts->verified) {
    facts->verifyText = j.judged
                            ? policyText(j.error)
                            : "the certificate chain could not be built: " + statusText(j.error);
  }
  facts->untrustedAuthority = j.untrustedAuthority;
  facts->authority = j.authority;
  if (facts->untrustedAuthority && facts->authority.empty() && !facts->chain.empty()) {
    facts->authority = facts->chain.back().issuer;
  }
}

}  // namespace

TlsFacts handshake(const std::string& host, const ResolvedAddress& address, int port,
                   const NetFactsLimits& limits) {
  TlsFacts facts;
  facts.attempted = true;
  facts.address = address.address;
  if (!winsockReady()) {
    facts.error = "Winsock could not be started";
    return facts;
  }
  // The address took a connection a moment ago: connecting again and shaking hands share the
  // handshake's limit, each send and receive given what is left of it.
  const Clock::time_point deadline = Clock::now() + limits.handshake;
  sockaddr_storage sa;
  int len = 0;
  if (!socketAddress(address, port, &sa, &len)) {
    facts.error = "not an address";
    return facts;
  }
  Socket sock;
  sock.s = socket(sa.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (sock.s == INVALID_SOCKET) {
    facts.error = "connect: " + systemText(WSAGetLastError());
    return facts;
  }
  u_long nonBlocking = 1;
  ioctlsocket(sock.s, FIONBIO, &nonBlocking);
  if (connect(sock.s, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      facts.error = "connect: " + systemText(WSAGetLastError());
      return facts;
    }
    if (std::string e = waitFor(sock.s, POLLOUT, deadline); !e.empty()) {
      facts.error = "connect: " + e;
      return facts;
    }
  }

  // The certificate is judged afterwards, never refused here: the handshake must finish to show
  // what arrived.
  SCHANNEL_CRED cred{};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  Credentials creds;
  TimeStamp expiry;
  SECURITY_STATUS st =
      AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                nullptr, &cred, nullptr, nullptr, &creds.h, &expiry);
  if (st != SEC_E_OK) {
    facts.error = "TLS setup: " + statusText(static_cast<DWORD>(st));
    return facts;
  }
  creds.held = true;
  // No server name for an IP literal: it is sent as SNI, which names hosts only.
  const bool literal = ClassifyAddress(host) != AddressKind::kInvalid;
  std::wstring target = platform::widen(host);
  const DWORD want = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                     ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION |
                     ISC_REQ_USE_SUPPLIED_CREDS;
  Context ctx;
  std::string in;  // received and not yet taken by Schannel
  for (int round = 0; round < 64; ++round) {
    SecBuffer inBufs[2] = {
        {static_cast<unsigned long>(in.size()), SECBUFFER_TOKEN, in.data()},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBufs};
    SecBuffer outBuf{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuf};
    unsigned long got = 0;
    st = InitializeSecurityContextW(
        &creds.h, ctx.held ? &ctx.h : nullptr, literal ? nullptr : target.data(), want, 0, 0,
        ctx.held ? &inDesc : nullptr, 0, &ctx.h, &outDesc, &got, nullptr);
    if (st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED || st == SEC_I_INCOMPLETE_CREDENTIALS) {
      ctx.held = true;
    }
    std::string sendError;
    if (outBuf.pvBuffer) {
      // Only the handshake's own messages go out; an alert after a failure does not.
      if ((st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED) && outBuf.cbBuffer > 0) {
        sendError =
            sendAll(sock.s, static_cast<const char*>(outBuf.pvBuffer), outBuf.cbBuffer, deadline);
      }
      FreeContextBuffer(outBuf.pvBuffer);
    }
    if (!sendError.empty()) {
      facts.error = "handshake: " + sendError;
      return facts;
    }
    if (st == SEC_E_OK) {
      readCertificates(host, ctx, &facts);
      // No close_notify: nothing at all is sent after the handshake.
      return facts;
    }
    if (st == SEC_I_CONTINUE_NEEDED || st == SEC_E_INCOMPLETE_MESSAGE) {
      if (st == SEC_I_CONTINUE_NEEDED) {
        // What Schannel did not take belongs to the next message.
        const bool extra = inBufs[1].BufferType == SECBUFFER_EXTRA && inBufs[1].cbBuffer > 0 &&
                           inBufs[1].cbBuffer <= in.size();
        in = extra ? in.substr(in.size() - inBufs[1].cbBuffer) : std::string();
        if (!in.empty()) continue;
      }
      if (std::string e = receiveSome(sock.s, &in, deadline); !e.empty()) {
        facts.error = "handshake: " + e;
        return facts;
      }
      continue;
    }
    if (st == SEC_I_INCOMPLETE_CREDENTIALS) continue;  // no client certificate: go on without
    facts.error = "handshake failed: " + statusText(static_cast<DWORD>(st));
    return facts;
  }
  facts.error = "handshake failed: it did not end";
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
