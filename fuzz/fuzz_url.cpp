// Splits arbitrary texts as URLs, "host:port" pairs, IP literals and the hosts the network checks
// hand to the system commands. The whole input is the text.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zuq/address.h"
#include "zuq/url.h"
#include "zuqprobe/network.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

bool contains(std::string_view whole, std::string_view part) {
  return whole.find(part) != std::string_view::npos;
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

void checkParse(const std::string& text) {
  zuq::Result<zuq::URL> r = zuq::ParseURL(text);
  if (!r.ok()) {
    check(!r.err.message().empty(), "a parse error has a text");
    return;
  }
  const zuq::URL& u = r.value;
  // Raw pieces are cut from the input; the host and user info are decoded, so they are cut from
  // it only when nothing was escaped.
  check(contains(lower(text), u.Scheme), "scheme is in the input");
  check(contains(text, u.RawQuery), "query is in the input");
  check(contains(text, u.Opaque), "opaque part is in the input");
  check(contains(text, u.RawPath) && contains(text, u.RawFragment), "raw forms are in the input");
  if (!contains(text, "%")) {
    check(contains(text, u.Host), "host is in the input");
    check(contains(text, u.Username) && contains(text, u.Password), "user info is in the input");
    check(contains(text, u.Path), "path is in the input");
  }
  check(contains(u.Host, u.Hostname()), "hostname is part of the host");
  for (char c : u.Port()) check(c >= '0' && c <= '9', "port is digits");

  // Writing the URL out and reading it back gives the same URL and text again. Two paths are
  // written with a prefix that keeps their meaning: "/." before a host-less path that begins
  // with "//", "./" before a relative path whose first segment holds a colon.
  const std::string s1 = u.String();
  zuq::Result<zuq::URL> r2 = zuq::ParseURL(s1);
  check(r2.ok(), "a written URL parses");
  check(r2.value.String() == s1, "a written URL reads back to the same text");
  check(r2.value.Host == u.Host && r2.value.RawQuery == u.RawQuery,
        "a written URL keeps host and query");
  check(r2.value.Path == u.Path || (u.Host.empty() && r2.value.Path == "/." + u.Path) ||
            (!u.IsAbs() && u.Host.empty() && r2.value.Path == "./" + u.Path),
        "a written URL keeps its path");
}

void checkSplitHostPort(const std::string& text) {
  zuq::Result<zuq::HostPort> r = zuq::SplitHostPort(text);
  if (!r.ok()) return;
  const auto& hp = r.value;
  check(!contains(hp.port, ":"), "port holds no colon");
  const std::string joined = contains(hp.host, ":") || text.starts_with("[")
                                 ? "[" + hp.host + "]:" + hp.port
                                 : hp.host + ":" + hp.port;
  check(joined == text, "host and port join back to the input");
}

void checkIPAddress(const std::string& text) {
  // The C library's reading of the two text forms is the reference.
  unsigned char buf[16];
  const bool lib =
      inet_pton(text.find(':') != std::string::npos ? AF_INET6 : AF_INET, text.c_str(), buf) == 1 &&
      text.find('\0') == std::string::npos;
  check(zuq::IsIPAddress(text) == lib, "IP literal check agrees with inet_pton");
}

void checkHosts(const std::string& text) {
  const std::string host = zuqprobe::commandHost(text);
  check(contains(text, host), "command host is part of the input");

  for (const auto& r : {zuqprobe::ProcessPingEndPoint(text), zuqprobe::splitNet(text)}) {
    if (r.err) {
      check(r.host.empty(), "a failed split names no host");
      continue;
    }
    if (!contains(text, "%")) check(contains(text, r.host), "ping host is part of the input");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkParse(text);
  checkSplitHostPort(text);
  checkIPAddress(text);
  checkHosts(text);

  // Query escaping is undone exactly.
  zuq::Result<std::string> back = zuq::QueryUnescape(zuq::QueryEscape(text));
  check(back.ok() && back.value == text, "query escaping round trip");
  return 0;
}
