/*
 * Parses and builds host-and-port text by scanning bytes by hand. SplitHostPort is the strict
 * splitter that reports errors; SplitHostOptionalPort never fails and leans on IsPortSuffix to
 * decide whether a colon starts a port. JoinHostPort brackets any host holding a colon, so both
 * splitters read its output back. IsIPAddress sends text with a colon to the IPv6 scanner, which
 * calls the IPv4 scanner for an embedded dotted tail.
 */
#include "zuq/address.h"

namespace zuq {

namespace {

bool isDigit(char c) { return '0' <= c && c <= '9'; }

bool isHex(char c) { return isDigit(c) || ('a' <= c && c <= 'f') || ('A' <= c && c <= 'F'); }

// Exactly four decimal parts of 0 to 255, joined by single dots.
bool parseIPv4(std::string_view s) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    if (i >= s.size() || !isDigit(s[i])) return false;
    int value = 0;
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) {
      value = value * 10 + (s[i] - '0');
      // The length check fires before a fourth digit is taken, so "0255" fails; "256" fails on its
      // value.
      if (value > 255 || i - start >= 3) return false;
      ++i;
    }
    // "0" alone passes, but "01" is rejected.
    if (i - start > 1 && s[start] == '0') return false;  // no leading zeros
    ++parts;
    if (i == s.size()) return parts == 4;
    if (s[i] != '.' || parts == 4) return false;
    ++i;
  }
}

// Counts 16-bit groups; one "::" may stand for one or more zero groups, so with it fewer than
// eight groups are needed, without it exactly eight.
bool parseIPv6(std::string_view s) {
  int groups = 0;  // 16-bit groups written
  bool ellipsis = false;
  size_t i = 0;
  if (s.substr(0, 2) == "::") {
    ellipsis = true;
    i = 2;
    if (i == s.size()) return true;
  }
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && isHex(s[i]) && i - start < 5) ++i;
    size_t len = i - start;
    if (len == 0 || len > 4) {
      return false;
    }
    if (i < s.size() && s[i] == '.') {
      // An IPv4 tail takes the place of the last two groups.
      if (!parseIPv4(s.substr(start))) return false;
      groups += 2;
      i = s.size();
      break;
    }
    ++groups;
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    ++i;
    if (i < s.size() && s[i] == ':') {
      // A second "::", as in "1::2::3", is rejected; ":::" is rejected too, since the next group
      // is empty.
      if (ellipsis) return false;
      ellipsis = true;
      ++i;
      if (i == s.size()) break;
    } else if (i == s.size()) {
      return false;  // a trailing single colon
    }
  }
  return ellipsis ? groups < 8 : groups == 8;
}

}  // namespace

Result<HostPort> SplitHostPort(std::string_view hostport) {
  auto fail = [&](const std::string& why) {
    return Result<HostPort>{{}, Error::Text("address " + std::string(hostport) + ": " + why)};
  };
  // The port is whatever follows the last colon and is not checked for digits: "h:" gives port "".
  size_t i = hostport.rfind(':');
  if (i == std::string_view::npos) return fail("missing port in address");
  size_t j = 0, k = 0;
  std::string_view host;
  if (!hostport.empty() && hostport[0] == '[') {
    size_t end = hostport.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == hostport.size()) return fail("missing port in address");
    // In "[::1]x:80" the ']' is at 4 and the last colon at 6; byte 5 is 'x', so the port is
    // missing.
    if (end + 1 != i) {
      if (hostport[end + 1] == ':') return fail("too many colons in address");
      return fail("missing port in address");
    }
    host = hostport.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hostport.substr(0, i);
    if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
  }
  // Only the opening bracket at index 0 and the closing one before the port may appear: "h]:80"
  // fails here.
  if (hostport.substr(j).find('[') != std::string_view::npos) {
    return fail("unexpected '[' in address");
  }
  if (hostport.substr(k).find(']') != std::string_view::npos) {
    return fail("unexpected ']' in address");
  }
  return {{std::string(host), std::string(hostport.substr(i + 1))}, Error()};
}

HostPort SplitHostOptionalPort(std::string_view hostport) {
  HostPort hp{std::string(hostport), ""};
  if (hostport.starts_with('[')) {
    const size_t close = hostport.find(']');
    // "[::1]x" has "x" after the bracket, not a port, so the whole text stays the host.
    if (close == std::string_view::npos || !IsPortSuffix(hostport.substr(close + 1))) return hp;
    hp.host = std::string(hostport.substr(1, close - 1));
    // close + 2 skips the ']' and the ':'; "[::1]" has nothing after the bracket and keeps an
    // empty port.
    if (close + 1 < hostport.size()) hp.port = std::string(hostport.substr(close + 2));
    return hp;
  }
  const size_t colon = hostport.find(':');
  // A second colon makes the text an IPv6 address written without brackets, not a host and port.
  if (colon == std::string_view::npos || hostport.find(':', colon + 1) != std::string_view::npos ||
      !IsPortSuffix(hostport.substr(colon))) {
    return hp;
  }
  hp.host = std::string(hostport.substr(0, colon));
  hp.port = std::string(hostport.substr(colon + 1));
  return hp;
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  const bool v6 = host.find(':') != std::string_view::npos;
  std::string out;
  // Three extra bytes: two brackets and the colon.
  out.reserve(host.size() + port.size() + 3);
  if (v6) out += '[';
  out.append(host);
  if (v6) out += ']';
  out += ':';
  out.append(port);
  return out;
}

bool IsPortSuffix(std::string_view colonPort) {
  // Empty text and a lone ":" both pass, so a host with no port or with an empty one is accepted.
  if (colonPort.empty()) return true;
  if (colonPort[0] != ':') return false;
  for (char c : colonPort.substr(1)) {
    if (!isDigit(c)) return false;
  }
  return true;
}

bool IsIPAddress(std::string_view s) {
  if (s.find(':') != std::string_view::npos) return parseIPv6(s);
  return parseIPv4(s);
}

}  // namespace zuq
