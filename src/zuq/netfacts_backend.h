// The system's part of GatherNetFacts (netfacts.h): one implementation per platform.
#ifndef ZUQ_NETFACTS_BACKEND_H_
#define ZUQ_NETFACTS_BACKEND_H_

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "zuq/netfacts.h"

namespace zuq::netfacts_backend {

// The system resolver's addresses for `host`, both families, in its order, or its error text;
// blocks as long as the resolver takes (the caller bounds the wait). `ms` is left to the caller.
Resolution resolveBlocking(const std::string& host);

// The words of this system for a lookup that took longer than `limit`.
std::string resolveTimedOutText(std::chrono::milliseconds limit);

// A TCP connect to `port` of every address at once, each given `limit`; nothing is sent.
std::vector<ConnectFacts> connectAll(const std::vector<ResolvedAddress>& addresses, int port,
                                     std::chrono::milliseconds limit);

// One TLS handshake with `address`:`port`, `host` as the server name (none for an IP literal),
// the certificate judged against this machine's trust store for `host` but never refused.
TlsFacts handshake(const std::string& host, const ResolvedAddress& address, int port,
                   const NetFactsLimits& limits);

// The system's proxy settings beyond the environment (none on POSIX).
std::vector<std::pair<std::string, std::string>> systemProxySettings();

}  // namespace zuq::netfacts_backend

#endif  // ZUQ_NETFACTS_BACKEND_H_
