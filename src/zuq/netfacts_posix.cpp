// Resolution and connects through the C library's sockets; the handshake through OpenSSL, which
// reads the same trust store as libcurl.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/errno_text.h"
#include "zuq/cert_openssl.h"
#include "zuq/cert_text.h"
#include "zuq/netfacts_backend.h"

namespace zuq::netfacts_backend {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds on the monotonic clock, with fractions.
double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Any family other than AF_INET6 is read as IPv4. The zeroed buffer gives an empty string if
// inet_ntop fails.
std::string numericAddress(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  const void* raw =
      sa->sa_family == AF_INET6
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr)
          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
  inet_ntop(sa->sa_family, raw, buf, sizeof buf);
  return buf;
}

// The address as a socket address; false for a text that is none.
bool socketAddress(const ResolvedAddress& a, int port, sockaddr_storage* out, socklen_t* len) {
  // Zeroing first leaves no stray bytes in fields not set below, such as the IPv6 flow info and
  // scope id. The port is cast to 16 bits, so 70000 wraps to 4464.
  std::memset(out, 0, sizeof *out);
  if (a.ipv6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(out);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(static_cast<uint16_t>(port));
    *len = sizeof *sin6;
    return inet_pton(AF_INET6, a.address.c_str(), &sin6->sin6_addr) == 1;
  }
  auto* sin = reinterpret_cast<sockaddr_in*>(out);
  sin->sin_family = AF_INET;
  sin->sin_port = htons(static_cast<uint16_t>(port));
  *len = sizeof *sin;
  return inet_pton(AF_INET, a.address.c_str(), &sin->sin_addr) == 1;
}

// Closes its descriptor when destroyed, so every return path of connectAll and handshake closes
// the sockets it opened.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// A non-blocking socket whose connect has begun; its error when it could not begin.
int startConnect(const ResolvedAddress& a, int port, std::string* error) {
  sockaddr_storage sa;
  socklen_t len;
  // A text that is no address of its family fails before any socket is made.
  if (!socketAddress(a, port, &sa, &len)) {
    *error = "not an address";
    return -1;
  }
  int fd = socket(a.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = platform::errnoText(errno);
    return -1;
  }
  // Because the socket is non-blocking, connect returns at once: usually -1 with EINPROGRESS,
  // which counts as begun, or 0 if it completed already. Any other failure closes the socket and
  // reports errno's text.
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0 || errno == EINPROGRESS) return fd;
  *error = platform::errnoText(errno);
  close(fd);
  return -1;
}

// ASN1_TIME_to_tm counts years from 1900 and months from 0, hence the +1900 and +1. A missing or
// unreadable time shows as "?".
std::string asn1Time(const ASN1_TIME* t) {
  std::tm tm{};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return "?";
  return CertificateTimeText(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                             tm.tm_sec);
}

// Only the DNS and IP entries of the subject alternative name are kept. DNS names are copied with
// their stated length, so an embedded NUL does not cut them. IP entries that are neither 4 nor 16
// bytes long are skipped.
void leafNames(X509* leaf, TlsFacts* facts) {
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr));
  if (!names) return;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    if (g->type == GEN_DNS) {
      const ASN1_STRING* s = g->d.dNSName;
      facts->leafDnsNames.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                       static_cast<size_t>(ASN1_STRING_length(s)));
    } else if (g->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* s = g->d.iPAddress;
      const int len = ASN1_STRING_length(s);
      char buf[INET6_ADDRSTRLEN] = {};
      if ((len == 4 || len == 16) &&
          inet_ntop(len == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(s), buf, sizeof buf)) {
        facts->leafIpNames.push_back(buf);
      }
    }
  }
  GENERAL_NAMES_free(names);
}

std::string sha256(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // The fingerprint is empty when the digest cannot be computed.
  if (X509_digest(cert, EVP_sha256(), md, &n) != 1) return "";
  return FingerprintText(md, n);
}

// Reports the oldest error in this thread's OpenSSL queue and clears the rest, so later calls see
// no stale errors. With an empty queue only `what` is returned.
std::string sslError(const char* what) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return what;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

}  // namespace

Resolution resolveBlocking(const std::string& host) {
  Resolution r;
  addrinfo hints{};
  // Without a service the returned ports are zero. SOCK_STREAM keeps getaddrinfo from listing each
  // address once per socket type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    // With EAI_SYSTEM the cause is in errno, not in the return code.
    r.error = rc == EAI_SYSTEM ? platform::errnoText(errno) : gai_strerror(rc);
    return r;
  }
  for (addrinfo* a = list; a; a = a->ai_next) {
    // Entries of other families are skipped, so the list can be empty without an error.
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    ResolvedAddress ra;
    ra.address = numericAddress(a->ai_addr);
    ra.ipv6 = a->ai_family == AF_INET6;
    ra.kind = ClassifyAddress(ra.address);
    r.addresses.push_back(ra);
  }
  freeaddrinfo(list);
  return r;
}

std::string resolveTimedOutText(std::chrono::milliseconds limit) {
  // The limit in seconds, cut to three characters: 3000 ms gives "3.000000" and so "3.0", and 500
  // ms gives "0.5".
  return "no answer within " + std::to_string(limit.count() / 1000.0).substr(0, 3) + " s";
}

std::vector<ConnectFacts> connectAll(const std::vector<ResolvedAddress>& addresses, int port,
                                     std::chrono::milliseconds limit) {
  // Every connect begins before any wait, so all share one deadline measured from start. An
  // address whose connect could not begin carries its error and the time it took.
  std::vector<ConnectFacts> out(addresses.size());
  std::vector<Fd> fds(addresses.size());
  const Clock::time_point start = Clock::now();
  for (size_t i = 0; i < addresses.size(); ++i) {
    out[i].address = addresses[i];
    fds[i].fd = startConnect(addresses[i], port, &out[i].error);
    if (fds[i].fd < 0) out[i].ms = msSince(start);
  }
  const Clock::time_point deadline = start + limit;
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<size_t> which;
    for (size_t i = 0; i < fds.size(); ++i) {
      // A socket stays in the wait set until it is connected or has an error; when none remains,
      // the loop ends.
      if (fds[i].fd >= 0 && !out[i].connected && out[i].error.empty()) {
        waiting.push_back({fds[i].fd, POLLOUT, 0});
        which.push_back(i);
      }
    }
    if (waiting.empty()) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Once the deadline has passed, every socket still waiting is reported as timed out.
    if (left <= 0) {
      for (size_t i : which) {
        out[i].error = platform::errnoText(ETIMEDOUT);
        out[i].ms = msSince(start);
      }
      break;
    }
    // A signal interrupting poll only repeats the loop, which recomputes the time left. Any other
    // poll failure is given to every waiting socket.
    if (poll(waiting.data(), waiting.size(), static_cast<int>(left)) < 0 && errno != EINTR) {
      const std::string error = platform::errnoText(errno);
      for (size_t i : which) out[i].error = error;
      break;
    }
    for (size_t k = 0; k < waiting.size(); ++k) {
      // POLLOUT, POLLERR or POLLHUP all mean the connect has ended; SO_ERROR tells which way, with
      // 0 meaning connected.
      if (!waiting[k].revents) continue;
      const size_t i = which[k];
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR, &err, &len);
      out[i].ms = msSince(start);
      if (err == 0) {
        out[i].connected = true;
      } else {
        out[i].error = platform::errnoText(err);
      }
    }
  }
  return out;
}

TlsFacts handshake(const std::string& host, const ResolvedAddress& address, int port,
                   const NetFactsLimits& limits) {
  TlsFacts facts;
  facts.attempted = true;
  facts.address = address.address;
  Fd fd;
  // This is a fresh connection to the address that accepted one in connectAll; that earlier socket
  // is not reused.
  fd.fd = startConnect(address, port, &facts.error);
  if (fd.fd < 0) return facts;
  // The address took a connection a moment ago: connecting again and shaking hands share the
  // handshake's limit.
  const Clock::time_point deadline = Clock::now() + limits.handshake;
  pollfd p{fd.fd, POLLOUT, 0};
  int err = 0;
  socklen_t len = sizeof err;
  // Waiting for the connect may use the whole limit. When SO_ERROR gives no code, a failure or
  // timeout is reported as ETIMEDOUT.
  if (poll(&p, 1, static_cast<int>(limits.handshake.count())) != 1 ||
      getsockopt(fd.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    facts.error = "connect: " + platform::errnoText(err ? err : ETIMEDOUT);
    return facts;
  }
  // Blocking from here, each read and write given what is left of the limit.
  fcntl(fd.fd, F_SETFL, fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK);
  // Whatever is left of the limit, but at least 100 ms. With a 3000 ms limit and a connect of 200
  // ms, left is 2800, so tv is 2 s and 800000 µs.
  const auto left = std::max<std::chrono::milliseconds::rep>(
      100, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
  timeval tv{static_cast<time_t>(left / 1000), static_cast<suseconds_t>(left % 1000 * 1000)};
  setsockopt(fd.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  if (!ctx) {
    facts.error = sslError("TLS setup");
    return facts;
  }
  // With SSL_VERIFY_NONE, OpenSSL still checks the chain against the default trust paths loaded
  // here. It keeps the outcome for SSL_get_verify_result instead of aborting the handshake.
  SSL_CTX_set_default_verify_paths(ctx.get());
  // The certificate is judged, never refused: the handshake must finish to show what arrived.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  if (!ssl) {
    facts.error = sslError("TLS setup");
    return facts;
  }
  // SNI never carries an IP literal, so a literal is only matched against the certificate's IP
  // names, while a name is sent as SNI and matched as a host name.
  const bool literal = ClassifyAddress(host) != AddressKind::kInvalid;
  if (!literal) SSL_set_tlsext_host_name(ssl.get(), host.c_str());
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  if (literal) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  }
  SSL_set_fd(ssl.get(), fd.fd);
  if (SSL_connect(ssl.get()) != 1) {
    // A failure at or past the deadline is taken as the socket timeouts firing; an earlier one
    // reports OpenSSL's error queue.
    const bool timedOut = Clock::now() >= deadline;
    facts.error =
        timedOut ? "handshake: " + platform::errnoText(ETIMEDOUT) : sslError("handshake failed");
    return facts;
  }
  facts.protocol = SSL_get_version(ssl.get());
  facts.cipher = SSL_get_cipher_name(ssl.get());
  // On the client side the peer chain holds the leaf first, in the order the server sent it. The
  // SSL object owns it, so it is not freed here.
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl.get());
  for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
    X509* c = sk_X509_value(chain, i);
    facts.chain.push_back({OpenSslNameText(X509_get_subject_name(c)),
                           OpenSslNameText(X509_get_issuer_name(c)),
                           asn1Time(X509_get0_notBefore(c)), asn1Time(X509_get0_notAfter(c))});
  }
  if (chain && sk_X509_num(chain) > 0) {
    X509* leaf = sk_X509_value(chain, 0);
    leafNames(leaf, &facts);
    facts.leafSha256 = sha256(leaf);
  }
  const long result = SSL_get_verify_result(ssl.get());
  // A non-empty chain is also required, so that X509_V_OK with no certificate is not read as
  // verified.
  facts.verified = result == X509_V_OK && !facts.chain.empty();
  if (!facts.verified) {
    facts.verifyText = facts.chain.empty() ? "no certificate"
                                           : std::string(X509_verify_cert_error_string(result)) +
                                                 " (" + std::to_string(result) + ")";
  }
  if (OpenSslUntrustedAuthority(result) && !facts.chain.empty()) {
    facts.untrustedAuthority = true;
    // The last certificate sent names, as its issuer, the authority this machine does not trust.
    facts.authority = facts.chain.back().issuer;
  }
  // No close_notify: nothing at all is sent after the handshake.
  return facts;
}

std::vector<std::pair<std::string, std::string>> systemProxySettings() { return {}; }

}  // namespace zuq::netfacts_backend

namespace zuq {

ResolverConfig SystemResolverConfig() {
  ResolverConfig config;
  config.source = "/etc/resolv.conf";
  std::ifstream in(config.source);
  if (!in) {
    config.error = platform::errnoText(errno);
    return config;
  }
  std::string line;
  // Only lines whose first word is "nameserver" count, and their second word is taken. Comments,
  // other keys and one-word lines are skipped.
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, value;
    if (words >> key >> value && key == "nameserver") config.servers.push_back(value);
  }
  return config;
}

}  // namespace zuq
