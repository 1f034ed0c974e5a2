/*
 * Gathers diagnostic network facts for one host. It parses and classifies address literals itself
 * and leaves resolution, connects and the TLS handshake to the platform backend. GatherNetFacts
 * decides how the host is resolved: not at all for a literal or a text that is no host name, and
 * as "localhost" for names under it. It then caps the addresses at kMaxConnectAddresses, connects
 * to all of them and shakes hands only with the first that connected. The resolver wait is bounded
 * by resolveWithin, whose detached thread hands its result back through a heap block both sides
 * hold.
 */
#include "zuq/netfacts.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "zuq/netfacts_backend.h"
#include "zuq/shown_text.h"
#include "zuq/url.h"

namespace zuq {

namespace {

std::optional<std::array<uint8_t, 4>> parseIPv4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
    size_t start = i;
    int value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) {
      value = value * 10 + (s[i] - '0');
      ++i;
    }
    if (i == start || value > 255) return std::nullopt;
    out[part] = static_cast<uint8_t>(value);
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 4291 text form, "::" once at most, an IPv4 tail allowed; no zone.
std::optional<std::array<uint8_t, 16>> parseIPv6(std::string_view s) {
  // Groups before "::" go to head and those after it to tail, so the zero gap can be placed
  // between them once the total is known.
  std::vector<uint16_t> head, tail;
  std::vector<uint16_t>* groups = &head;
  bool compressed = false;
  std::optional<std::array<uint8_t, 4>> v4;
  size_t i = 0;
  if (s.substr(0, 2) == "::") {
    compressed = true;
    groups = &tail;
    i = 2;
  }
  while (i < s.size()) {
    size_t end = s.find(':', i);
    std::string_view piece = s.substr(i, end == std::string_view::npos ? s.npos : end - i);
    // A piece holding a dot must be the last one and is read as an embedded IPv4 address.
    if (piece.find('.') != std::string_view::npos) {
      if (end != std::string_view::npos) return std::nullopt;
      v4 = parseIPv4(piece);
      if (!v4) return std::nullopt;
      i = s.size();
      break;
    }
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    uint16_t value = 0;
    for (char c : piece) {
      int d = hexDigit(c);
      if (d < 0) return std::nullopt;
      value = static_cast<uint16_t>(value * 16 + d);
    }
    groups->push_back(value);
    if (end == std::string_view::npos) {
      i = s.size();
      break;
    }
    i = end + 1;
    // A second ':' right after a separator is the "::"; meeting it twice is refused.
    if (i < s.size() && s[i] == ':') {
      if (compressed) return std::nullopt;
      compressed = true;
      groups = &tail;
      ++i;
    } else if (i == s.size()) {
      return std::nullopt;  // a single trailing ':'
    }
  }
  // An IPv4 tail fills two groups. With "::" at least one group must be left for it to stand for,
  // so at most seven are written; without it, exactly eight.
  const size_t count = head.size() + tail.size() + (v4 ? 2 : 0);
  if (compressed ? count > 7 : count != 8) return std::nullopt;
  std::array<uint8_t, 16> out{};
  size_t at = 0;
  for (uint16_t g : head) {
    out[at++] = static_cast<uint8_t>(g >> 8);
    out[at++] = static_cast<uint8_t>(g);
  }
  at = 16 - tail.size() * 2 - (v4 ? 4 : 0);
  for (uint16_t g : tail) {
    out[at++] = static_cast<uint8_t>(g >> 8);
    out[at++] = static_cast<uint8_t>(g);
  }
  if (v4) {
    for (uint8_t b : *v4) out[at++] = b;
  }
  return out;
}

// 172.16–172.31 match because the second byte's high four bits must be 0001; 100.64–100.127 match
// because its top two bits must be 01.
AddressKind classifyIPv4(const std::array<uint8_t, 4>& a) {
  if (a[0] == 127) return AddressKind::kLoopback;
  if (a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168)) {
    return AddressKind::kPrivate;
  }
  if (a[0] == 169 && a[1] == 254) return AddressKind::kLinkLocal;
  if (a[0] == 100 && (a[1] & 0xC0) == 64) return AddressKind::kShared;
  return AddressKind::kPublic;
}

std::string lowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Letters, digits, "-", "_" and dots: what a host name may hold.
bool hostName(const std::string& host) {
  // Only length and characters are checked, not label lengths or where dots and hyphens stand.
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// True only when at least one character precedes a ".localhost" ending, compared without case.
// "a.LocalHost" matches, while "localhost" and ".localhost" do not.
bool underLocalhost(const std::string& host) {
  constexpr std::string_view kSuffix = ".localhost";
  if (host.size() <= kSuffix.size()) return false;
  for (size_t i = 0; i < kSuffix.size(); ++i) {
    char c = host[host.size() - kSuffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSuffix[i]) return false;
  }
  return true;
}

// The resolver has no time limit of its own: the lookup runs on a thread of its own, which is
// left to finish alone when the limit passes.
Resolution resolveWithin(const std::string& host, std::chrono::milliseconds limit) {
  // Both the caller and the lookup thread own this, so a lookup that outlasts the limit still
  // writes into live memory.
  struct Shared {
    std::mutex mu;
    std::condition_variable done;
    bool finished = false;
    Resolution result;
  };
  auto shared = std::make_shared<Shared>();
  const auto start = std::chrono::steady_clock::now();
  auto msSinceStart = [start] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  // The host is copied into the thread because the caller's string may be gone before a slow
  // lookup ends.
  std::thread([shared, host, msSinceStart] {
    Resolution r = netfacts_backend::resolveBlocking(host);
    r.ms = msSinceStart();
    std::lock_guard<std::mutex> lock(shared->mu);
    shared->result = std::move(r);
    shared->finished = true;
    shared->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(shared->mu);
  // The predicate covers spurious wakeups and a lookup that finished before the wait began.
  if (shared->done.wait_for(lock, limit, [&] { return shared->finished; })) return shared->result;
  // On timeout the lookup keeps running, and its late answer is dropped along with Shared.
  Resolution r;
  r.ms = msSinceStart();
  r.error = netfacts_backend::resolveTimedOutText(limit);
  return r;
}

}  // namespace

AddressKind ClassifyAddress(std::string_view ip) {
  if (auto v4 = parseIPv4(ip)) return classifyIPv4(*v4);
  std::optional<std::array<uint8_t, 16>> v6 = parseIPv6(ip);
  if (!v6) return AddressKind::kInvalid;
  const std::array<uint8_t, 16>& a = *v6;
  bool zeroPrefix = true;  // the first ten bytes
  for (int i = 0; i < 10; ++i) zeroPrefix = zeroPrefix && a[i] == 0;
  if (zeroPrefix && a[10] == 0xFF && a[11] == 0xFF) {
    return classifyIPv4({a[12], a[13], a[14], a[15]});
  }
  if (zeroPrefix && a[10] == 0 && a[11] == 0 && a[12] == 0 && a[13] == 0 && a[14] == 0 &&
      a[15] == 1) {
    return AddressKind::kLoopback;
  }
  // fc00::/7 allows fc or fd as the first byte; fe80::/10 needs the second byte's top two bits to
  // be 10.
  if ((a[0] & 0xFE) == 0xFC) return AddressKind::kPrivate;
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return AddressKind::kLinkLocal;
  return AddressKind::kPublic;
}

// The pointer points into connects and is valid only while that vector is unchanged.
const ConnectFacts* HostNetFacts::firstConnected() const {
  for (const ConnectFacts& c : connects) {
    if (c.connected) return &c;
  }
  return nullptr;
}

std::string RedactedProxyValue(const std::string& value) {
  if (value.find("://") != std::string::npos) return MaskSecrets(value);
  // curl and most tools take "user:pw@host:port" without a scheme as well.
  std::string redacted = MaskSecrets("//" + value);
  return redacted.rfind("//", 0) == 0 ? redacted.substr(2) : redacted;
}

std::vector<std::pair<std::string, std::string>> EnvironmentProxySettings() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    // Windows reads variable names in any case: both spellings find the one variable.
    bool seen = false;
    // A name is dropped only when one already kept differs from it just in case and carries the
    // same redacted value. Different values keep both entries.
    for (const auto& [other, shown] : out) {
      seen = seen || (lowerAscii(other) == lowerAscii(name) && shown == RedactedProxyValue(value));
    }
    if (!seen) out.emplace_back(name, RedactedProxyValue(value));
  }
  return out;
}

HostNetFacts GatherNetFacts(const std::string& host, int port, bool tls,
                            const NetFactsLimits& limits) {
  HostNetFacts facts;
  facts.host = host;
  facts.port = port;
  if (ClassifyAddress(host) != AddressKind::kInvalid) {
    // A literal needs no resolver; it is the address the client connects to.
    ResolvedAddress a{host, host.find(':') != std::string::npos, ClassifyAddress(host)};
    facts.resolution.addresses.push_back(a);
  } else {
    if (!hostName(host)) {
      // Not a name any resolver answers (a URL without scheme, say); asking would only send it
      // to the name servers.
      facts.resolution.error = "not a host name";
      facts.resolution.notHostName = true;
    } else if (underLocalhost(host)) {
      // Names under "localhost" are the loopback host (RFC 6761), for the client's transports
      // as for these facts: the resolver is asked for "localhost" alone, never the DNS for them.
      facts.resolution = resolveWithin("localhost", limits.resolve);
      facts.resolution.resolvedAs = "localhost";
    } else {
      facts.resolution = resolveWithin(host, limits.resolve);
    }
  }
  // Addresses past kMaxConnectAddresses stay in the resolution but get no connect. An empty list,
  // from an error or a refused name, leaves connects empty.
  std::vector<ResolvedAddress> targets = facts.resolution.addresses;
  if (targets.size() > kMaxConnectAddresses) targets.resize(kMaxConnectAddresses);
  if (!targets.empty())
    facts.connects = netfacts_backend::connectAll(targets, port, limits.connect);
  // Without a successful connect no handshake is tried, and tls.attempted stays false.
  if (tls) {
    if (const ConnectFacts* first = facts.firstConnected()) {
      facts.tls = netfacts_backend::handshake(host, first->address, port, limits);
    }
  }
  return facts;
}

std::vector<std::pair<std::string, std::string>> SystemProxySettings() {
  std::vector<std::pair<std::string, std::string>> out = EnvironmentProxySettings();
  for (auto& setting : netfacts_backend::systemProxySettings()) out.push_back(std::move(setting));
  return out;
}

}  // namespace zuq
