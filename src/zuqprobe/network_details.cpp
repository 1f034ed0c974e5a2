/*
 * Gathers facts about each host a probe reaches (name resolution, TCP connects to the service
 * port, and for https a TLS handshake) on detached threads started by NetworkDetails::start, so
 * later calls block on the shared result only when they need it: answeringPort for the ICMP advice
 * after a failed ping, and hosts for the log section. Entries are keyed by the lower-cased host,
 * so a host added twice is gathered once, with both roles joined. networkDetailsText turns the
 * gathered facts, the system resolver configuration and the proxy settings into the Chinese log
 * section that writeNetworkDetails writes.
 */
#include "zuqprobe/network_details.h"

#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "platform/text.h"
#include "zuq/address.h"
#include "zuq/cancel.h"
#include "zuq/shown_text.h"
#include "zuqprobe/report.h"

namespace zuqprobe {

namespace {

constexpr char kTargetRole[] = "目标主机";
constexpr char kCheckRole[] = "检测主机";

constexpr char kNote[] =
    "说明：以下检测与本工具的请求一样直接连接(不经过代理)，只连接本次运行本来就要访问的主机，"
    "不发送任何请求和密钥。名称解析使用系统的解析器；TCP连接检测每个地址(最多8个)的服务端口，"
    "每个限时5秒；https的主机另做一次TLS握手，握手后不发送任何数据。";

// Names and texts that come from the network or the user keep to their line.
std::string shown(const std::string& s) { return zuq::ShownNetworkText(s, zuq::kShownFieldLimit); }

// Only ASCII letters are lowered; other bytes, including UTF-8 sequences, pass through unchanged.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string msText(double ms) {
  char buf[32];
  // One decimal below 100 ms, none from 100 on: 12.34 gives "12.3", 250.6 gives "251".
  std::snprintf(buf, sizeof buf, ms >= 100 ? "%.0f" : "%.1f", ms);
  return std::string(buf) + " 毫秒";
}

std::string hostPort(const std::string& host, int port) {
  return zuq::JoinHostPort(host, std::to_string(port));
}

const char* kindText(zuq::AddressKind kind) {
  switch (kind) {
    case zuq::AddressKind::kLoopback:
      return "  (环回地址)";
    case zuq::AddressKind::kPrivate:
      return "  (私有地址)";
    case zuq::AddressKind::kLinkLocal:
      return "  (链路本地地址)";
    case zuq::AddressKind::kShared:
      return "  (运营商共享地址100.64/10)";
    default:
      return "";
  }
}

// The port a host names, else `fallback`; a number no port can be is not one.
int portOr(const std::string& digits, int fallback) {
  // More than five characters is refused before stoi, which keeps the conversion inside int; "",
  // "0" and "70000" all give the fallback.
  if (digits.empty() || digits.size() > 5) return fallback;
  const int port = std::stoi(digits);
  return port > 0 && port <= 65535 ? port : fallback;
}

const char* family(const zuq::ResolvedAddress& a) { return a.ipv6 ? "IPv6" : "IPv4"; }

void resolutionText(const zuq::HostNetFacts& f, std::string& out) {
  const zuq::Resolution& r = f.resolution;
  // An IP literal is reported as needing no lookup before notHostName or an error is looked at;
  // its kind is read from the first resolved address.
  if (zuq::ClassifyAddress(f.host) != zuq::AddressKind::kInvalid) {
    out += "名称解析：" + shown(f.host) + " 是IP地址，不需要解析" + kindText(r.addresses[0].kind) +
           "\r\n";
    return;
  }
  if (r.notHostName) {
    out += "名称解析：" + shown(f.host) + " 不是主机名，没有解析\r\n";
    return;
  }
  if (!r.error.empty()) {
    out += "名称解析失败(系统解析器，用时 " + msText(r.ms) + ")：" + shown(r.error) + "\r\n";
    return;
  }
  out += "名称解析(系统解析器，用时 " + msText(r.ms) + ")：" + std::to_string(r.addresses.size()) +
         " 个地址，按返回的顺序：\r\n";
  if (!r.resolvedAs.empty()) {
    out += "  (" + shown(f.host) + " 属于" + r.resolvedAs + "，与本工具的请求一样按" +
           r.resolvedAs + "解析，不询问DNS)\r\n";
  }
  for (const zuq::ResolvedAddress& a : r.addresses) {
    out += "  " + a.address + "  " + family(a) + kindText(a.kind) + "\r\n";
  }
}

void connectText(const zuq::HostNetFacts& f, std::string& out) {
  const std::string port = std::to_string(f.port);
  if (f.connects.empty()) {
    out += "TCP连接(端口 " + port + ")：没有可以连接的地址\r\n";
    return;
  }
  out += "TCP连接(端口 " + port + "，同时连接，每个地址限时5秒)：\r\n";
  // Counted per family so the conclusion can tell an IPv6-only failure from a partial one.
  int v4 = 0, v6 = 0, v4ok = 0, v6ok = 0;
  for (const zuq::ConnectFacts& c : f.connects) {
    (c.address.ipv6 ? v6 : v4)++;
    if (c.connected) (c.address.ipv6 ? v6ok : v4ok)++;
    out += "  " + hostPort(c.address.address, f.port) + "  ";
    out += c.connected ? "已连接，用时 " + msText(c.ms)
                       : "失败：" + shown(c.error) + "(" + msText(c.ms) + ")";
    out += "\r\n";
  }
  // connects is non-empty here. With 2 IPv4 connected and 1 IPv6 failed, the third branch applies;
  // with no IPv4 and every IPv6 failed, the second branch catches it first.
  if (v4ok + v6ok == v4 + v6) {
    out += "结论：所有地址的端口 " + port + " 都可以连接。\r\n";
  } else if (v4ok + v6ok == 0) {
    out += "结论：所有地址都不能连接端口 " + port +
           "：服务端口不可达，可能是地址不对、服务没有在这个端口上，或者被防火墙拦截。\r\n";
  } else if (v6 > 0 && v6ok == 0 && v4ok == v4) {
    out += "结论：IPv4地址可以连接，但IPv6地址不能连接端口 " + port +
           "：先尝试IPv6的应用程序会变慢或连接失败；请检查本机和网络的IPv6设置，"
           "或者让应用程序优先使用IPv4。\r\n";
  } else {
    out += "结论：只有部分地址可以连接端口 " + port + "(见上面各行)。\r\n";
  }
}

void tlsText(const zuq::HostNetFacts& f, std::string& out) {
  const zuq::TlsFacts& t = f.tls;
  // Not attempted means there was no address to connect to, so there is no chain, protocol or
  // verdict to show.
  if (!t.attempted) {
    out += "TLS握手：没有进行(没有可以连接的地址)\r\n";
    return;
  }
  out += "TLS握手(地址 " + hostPort(t.address, f.port) + "，SNI " + shown(f.host) + ")：";
  if (!t.error.empty()) {
    out += "失败：" + shown(t.error) + "\r\n";
    return;
  }
  auto told = [](const std::string& s) {
    return s.empty() ? std::string("(系统没有提供)") : shown(s);
  };
  out += "\r\n  协议：" + told(t.protocol) + "  加密套件：" + told(t.cipher) + "\r\n";
  out += "  证书链(按服务器发送的顺序，共 " + std::to_string(t.chain.size()) + " 个)：\r\n";
  for (size_t i = 0; i < t.chain.size(); ++i) {
    const zuq::CertificateFacts& c = t.chain[i];
    out += "  [" + std::to_string(i) + "] 主体：" + shown(c.subject) + "\r\n";
    out += "      颁发者：" + shown(c.issuer) + "\r\n";
    out += "      有效期：" + c.notBefore + " 至 " + c.notAfter + "\r\n";
    // Only the first certificate, the leaf, gets its names and fingerprint listed.
    if (i == 0) {
      std::string dns, ips;
      for (const std::string& n : t.leafDnsNames) dns += (dns.empty() ? "" : ", ") + shown(n);
      for (const std::string& n : t.leafIpNames) ips += (ips.empty() ? "" : ", ") + n;
      out += "      DNS名称：" + (dns.empty() ? std::string("无") : dns) + "  IP名称：" +
             (ips.empty() ? std::string("无") : ips) + "\r\n";
      out += "      SHA-256指纹：" + told(t.leafSha256) + "\r\n";
    }
  }
  if (t.verified) {
    out += "  验证结果：通过(本机信任的颁发机构签发，名称与 " + shown(f.host) + " 相符)\r\n";
  } else {
    out += "  验证结果：不通过：" + shown(t.verifyText) + "\r\n";
  }
  // Printed in addition to the verdict line above, whatever that verdict was.
  if (t.untrustedAuthority) {
    out += "结论：服务器发来的证书链止于本机不信任的颁发机构“" + shown(t.authority) +
           "”。如果这不是存储服务自己的证书，很可能是网络中的代理或安全软件正在检查(解密)"
           "加密的流量。请按README的说明让本机信任该颁发机构，或者请网络管理员让这个Endpoint"
           "绕过该检查。\r\n";
  }
}

}  // namespace

std::string networkDetailsText(const std::vector<CheckedHost>& hosts,
                               const zuq::ResolverConfig& resolver,
                               const std::vector<std::pair<std::string, std::string>>& proxies) {
  std::string out = "\r\n";
  out += kNetworkDetailsBanner;
  out += "\r\n";
  out += kNote;
  out += "\r\n";
  // One block per entry, in the order the entries were added: target first, then the check host
  // when it is a different host.
  for (const CheckedHost& h : hosts) {
    out += "\r\n【" + h.role + " " + shown(hostPort(h.facts.host, h.facts.port)) +
           (h.https ? " (https)" : "") + "】\r\n";
    resolutionText(h.facts, out);
    connectText(h.facts, out);
    if (h.https) tlsText(h.facts, out);
  }
  out += "\r\n【DNS服务器】";
  // A resolver read error takes precedence over an empty server list.
  if (!resolver.error.empty()) {
    out += "无法读取" + resolver.source + "：" + shown(resolver.error) + "\r\n";
  } else if (resolver.servers.empty()) {
    out += "系统没有报告(" + resolver.source + ")\r\n";
  } else {
    out += "(" + resolver.source + ")：";
    for (size_t i = 0; i < resolver.servers.size(); ++i) {
      out += (i ? ", " : "") + shown(resolver.servers[i]);
    }
    out += "\r\n";
  }
  out += "\r\n【代理设置】\r\n";
  if (proxies.empty()) out += "  没有设置代理\r\n";
  for (const auto& [name, value] : proxies) out += "  " + name + "=" + shown(value) + "\r\n";
  out +=
      "本工具的存储请求不经过任何代理，直接连接服务。如果设置了代理而本工具的请求失败，"
      "您的应用程序可能是通过代理访问服务的，而本工具不能。\r\n";
  return out;
}

std::string icmpFilteredAdvice(const std::string& host, const std::string& hostPort) {
  return "ping " + host + " 失败，但 " + hostPort +
         " 可以建立TCP连接：网络路径上很可能屏蔽了ICMP(ping)，存储服务本身很可能是可以访问的；"
         "技术支持人员请查看日志中的“网络详情”部分。";
}

void NetworkDetails::add(const std::string& host, int port, bool https, const std::string& role) {
  // A host added again keeps its first port and https flag; only a new role is appended, e.g.
  // target then check of the same host gives "目标主机/检测主机".
  if (Entry* e = find(host)) {
    if (e->role.find(role) == std::string::npos) e->role += "/" + role;
    return;
  }
  Entry e;
  e.key = lower(host);
  e.role = role;
  e.https = https;
  // A thread of its own, not std::async: the future of std::async would make an interrupted run
  // wait for the checks when it drops them, and an interrupted run ends at once.
  auto done = std::make_shared<std::promise<zuq::HostNetFacts>>();
  e.facts = done->get_future().share();
  std::thread([done, host, port, https] {
    // About 10 s at most, however slow the resolver or the path.
    zuq::NetFactsLimits limits;
    limits.resolve = std::chrono::milliseconds(2000);
    limits.connect = std::chrono::milliseconds(5000);
    limits.handshake = std::chrono::milliseconds(3000);
    done->set_value(zuq::GatherNetFacts(host, port, https, limits));
  }).detach();
  entries_.push_back(std::move(e));
}

NetworkDetails::Entry* NetworkDetails::find(const std::string& host) {
  for (Entry& e : entries_) {
    // The probe host is lowered on each comparison so the lookup ignores ASCII case like the
    // stored key.
    if (e.key == lower(host)) return &e;
  }
  return nullptr;
}

void NetworkDetails::start(const std::string& targetHost, const std::string& serviceUrl,
                           const std::string& checkHost) {
  const zuq::HostPort target = zuq::SplitHostOptionalPort(targetHost);
  const bool https = lower(std::string(platform::trimAscii(serviceUrl))).rfind("https://", 0) == 0;
  const int targetPort = portOr(target.port, https ? 443 : 80);
  add(target.host, targetPort, https, kTargetRole);
  const zuq::HostPort check = zuq::SplitHostOptionalPort(checkHost);
  // The check host is never checked with TLS and defaults to port 80.
  add(check.host, portOr(check.port, 80), false, kCheckRole);
}

std::optional<std::string> NetworkDetails::answeringPort(const std::string& host) {
  // Only the host part is matched, so a port written with the host does not affect the lookup.
  Entry* e = find(zuq::SplitHostOptionalPort(host).host);
  if (!e) return std::nullopt;
  // Blocks until this host's gathering finishes, bounded by the thread's limits.
  const zuq::HostNetFacts& f = e->facts.get();
  if (!f.firstConnected()) return std::nullopt;
  return hostPort(f.host, f.port);
}

std::vector<CheckedHost> NetworkDetails::hosts() {
  std::vector<CheckedHost> out;
  // Waits for every entry in turn, so writing the section costs at most the slowest gathering
  // still under way.
  for (Entry& e : entries_) out.push_back({e.role, e.https, e.facts.get()});
  return out;
}

void startNetworkDetails(const Run& run, const std::string& targetHost,
                         const std::string& serviceUrl, const std::string& checkHost) {
  // Without network details on the run nothing is started, and later lookups find no entries.
  if (run.network) run.network->start(targetHost, serviceUrl, checkHost);
}

void addIcmpFilteredAdvice(const Run& run, zuqProbeError& err, const std::string& host) {
  // A ping that failed because the run was interrupted waits for nothing more.
  if (!run.network || run.interrupted()) return;
  // Adds the line only when at least one address of the host took a TCP connection.
  if (std::optional<std::string> answering = run.network->answeringPort(host)) {
    err.add(kIcmpFilteredTitle,
            icmpFilteredAdvice(shown(zuq::SplitHostOptionalPort(host).host), shown(*answering)));
  }
}

void writeNetworkDetails(const Run& run) {
  if (!run.network) return;
  std::vector<CheckedHost> hosts = run.network->hosts();
  // No entries means start never ran, so no section is written.
  if (hosts.empty()) return;
  writeLog(run, networkDetailsText(hosts, zuq::SystemResolverConfig(), zuq::SystemProxySettings()));
}

}  // namespace zuqprobe
