// What this machine sees on the way to a host, measured the way the client itself connects:
// the system resolver's answer, a TCP connect to every address, one TLS handshake that stops
// before any request, and the resolver and proxy configuration. For diagnosis only: it sends no
// request, keeps no connection and never refuses a certificate (it reports whether it would).
//
// Every function is safe from several threads; GatherNetFacts blocks for at most the limits it is
// given (a resolver that does not answer in time is left to finish on its own).
#ifndef ZUQ_NETFACTS_H_
#define ZUQ_NETFACTS_H_

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuq {

// What kind of network an address belongs to; anything else is kPublic.
enum class AddressKind {
  kPublic,
  kLoopback,   // 127/8, ::1
  kPrivate,    // 10/8, 172.16/12, 192.168/16, fc00::/7
  kLinkLocal,  // 169.254/16, fe80::/10
  kShared,     // 100.64/10 (carrier-grade NAT)
  kInvalid,    // not an IP address literal
};

// The kind of an IPv4 or IPv6 address literal; an IPv4-mapped IPv6 address counts as its IPv4
// address.
AddressKind ClassifyAddress(std::string_view ip);

struct ResolvedAddress {
  std::string address;  // numeric, without brackets
  bool ipv6 = false;
  AddressKind kind = AddressKind::kPublic;
};

struct Resolution {
  std::vector<ResolvedAddress> addresses;  // in the order the resolver returned them
  double ms = 0;                           // time the resolver took (or the limit when it did not)
  std::string error;                       // the resolver's own words; empty on success
  // "localhost" for a name under it, which is never sent to the resolver itself (RFC 6761; the
  // client's transports take such names for the loopback host too).
  std::string resolvedAs;
  bool notHostName = false;  // the text can be no host name and was not resolved
};

struct ConnectFacts {
  ResolvedAddress address;
  bool connected = false;
  double ms = 0;      // until connected, or until it failed
  std::string error;  // as the system words it: refused, timed out, unreachable
};

struct CertificateFacts {
  std::string subject;  // "CN=..., O=...", most specific first
  std::string issuer;
  std::string notBefore;  // "2026-12-15 21:59:06 UTC"
  std::string notAfter;
};

struct TlsFacts {
  bool attempted = false;
  std::string address;   // the address the handshake went to
  std::string error;     // why no handshake completed; empty when one did
  std::string protocol;  // empty when the system does not tell
  std::string cipher;
  std::vector<CertificateFacts> chain;  // as the server sent it, the leaf first
  std::vector<std::string> leafDnsNames;
  std::vector<std::string> leafIpNames;
  std::string leafSha256;  // upper-case hex pairs joined by ":"
  bool verified = false;   // against this machine's trust store, for the host's name
  std::string verifyText;  // the TLS library's reason when not verified
  // The chain ends at an authority this machine does not trust (a private CA, or one that a
  // proxy or security product made); `authority` is that authority's name.
  bool untrustedAuthority = false;
  std::string authority;
};

struct HostNetFacts {
  std::string host;  // without port or brackets
  int port = 0;
  Resolution resolution;
  std::vector<ConnectFacts> connects;  // at most kMaxConnectAddresses, in resolver order
  TlsFacts tls;

  // The first address whose connect succeeded, or null.
  const ConnectFacts* firstConnected() const;
};

struct NetFactsLimits {
  std::chrono::milliseconds resolve{3000};
  std::chrono::milliseconds connect{5000};    // each address; all run at once
  std::chrono::milliseconds handshake{3000};  // connecting again and the TLS handshake
};

inline constexpr size_t kMaxConnectAddresses = 8;

// Resolves `host` (both families), connects to `port` on each address (at most
// kMaxConnectAddresses) and, when `tls`, shakes hands with the first that answered, using `host`
// as the server name. An IP literal is not resolved, a name under "localhost" is resolved as
// "localhost", and a text that is no host name is not resolved at all.
HostNetFacts GatherNetFacts(const std::string& host, int port, bool tls,
                            const NetFactsLimits& limits = {});

// The name servers the system resolver asks, where the system says (/etc/resolv.conf; the DNS
// servers Windows reports), with the place they came from; empty when none are known.
struct ResolverConfig {
  std::string source;
  std::vector<std::string> servers;
  std::string error;  // why the configuration could not be read
};
ResolverConfig SystemResolverConfig();

// The proxy settings of this machine as name and value, passwords in URLs replaced by "xxxxx":
// the environment's http_proxy, https_proxy, all_proxy and no_proxy (both cases) that are set,
// and on Windows WinHTTP's default proxy and the current user's proxy settings.
std::vector<std::pair<std::string, std::string>> SystemProxySettings();

// The proxy variables of the environment that are set, in the order above, values redacted; a
// name in both cases with the same value once.
std::vector<std::pair<std::string, std::string>> EnvironmentProxySettings();

// A proxy value with its password replaced by "xxxxx", also when it is written without a scheme
// ("user:pw@host:port").
std::string RedactedProxyValue(const std::string& value);

}  // namespace zuq

#endif  // ZUQ_NETFACTS_H_
