#include "zuqprobe/network_details.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/loopback.h"
#include "zuqprobe/network.h"

namespace zuqprobe {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

zuq::ResolvedAddress addr(const std::string& ip) {
  return {ip, ip.find(':') != std::string::npos, zuq::ClassifyAddress(ip)};
}

zuq::ConnectFacts connect(const std::string& ip, bool ok) {
  zuq::ConnectFacts c;
  c.address = addr(ip);
  c.connected = ok;
  c.ms = 1.5;
  if (!ok) c.error = "connection refused";
  return c;
}

CheckedHost host(const std::string& name, int port, std::vector<zuq::ConnectFacts> connects) {
  CheckedHost h;
  h.role = "目标主机";
  h.facts.host = name;
  h.facts.port = port;
  for (const zuq::ConnectFacts& c : connects) h.facts.resolution.addresses.push_back(c.address);
  h.facts.connects = std::move(connects);
  return h;
}

std::string text(const std::vector<CheckedHost>& hosts,
                 const std::vector<std::pair<std::string, std::string>>& proxies = {}) {
  zuq::ResolverConfig resolver{"/etc/resolv.conf", {"127.0.0.53"}, ""};
  return networkDetailsText(hosts, resolver, proxies);
}

TEST(NetworkDetailsText, OneVerdictPerHostFromItsConnects) {
  const struct {
    const char* name;
    std::vector<zuq::ConnectFacts> connects;
    const char* verdict;
  } cases[] = {
      {"all",
       {connect("10.0.0.1", true), connect("fd00::1", true)},
       "结论：所有地址的端口 443 都可以连接。"},
      {"ipv6 down",
       {connect("::1", false), connect("127.0.0.1", true)},
       "结论：IPv4地址可以连接，但IPv6地址不能连接端口 443"},
      {"none",
       {connect("127.0.0.1", false), connect("::1", false)},
       "结论：所有地址都不能连接端口 443"},
      {"ipv4 partly",
       {connect("10.0.0.1", true), connect("10.0.0.2", false)},
       "结论：只有部分地址"},
  };
  for (const auto& c : cases) {
    const std::string t = text({host("svc.example", 443, c.connects)});
    EXPECT_THAT(t, HasSubstr(c.verdict)) << c.name << "\n" << t;
    EXPECT_EQ(t.find("结论："), t.rfind("结论：")) << c.name << ": one verdict only\n" << t;
  }
}

TEST(NetworkDetailsText, AddressesInOrderWithFamilyKindAndConnectOutcome) {
  const std::string t = text({host(
      "svc.example", 8443,
      {connect("::1", false), connect("127.0.0.1", true), connect("100.64.1.1", true),
       connect("169.254.0.9", true), connect("192.168.1.2", true), connect("8.8.8.8", true)})});
  EXPECT_THAT(
      t, HasSubstr("\r\n************************* \t 网络详情 \t *************************\r\n"));
  EXPECT_THAT(t, HasSubstr("【目标主机 svc.example:8443】"));
  const size_t v6 = t.find("  ::1  IPv6  (环回地址)\r\n");
  const size_t v4 = t.find("  127.0.0.1  IPv4  (环回地址)\r\n");
  ASSERT_NE(v6, std::string::npos) << t;
  ASSERT_NE(v4, std::string::npos) << t;
  EXPECT_LT(v6, v4);  // the resolver's order
  EXPECT_THAT(t, HasSubstr("  100.64.1.1  IPv4  (运营商共享地址100.64/10)\r\n"));
  EXPECT_THAT(t, HasSubstr("  169.254.0.9  IPv4  (链路本地地址)\r\n"));
  EXPECT_THAT(t, HasSubstr("  192.168.1.2  IPv4  (私有地址)\r\n"));
  EXPECT_THAT(t, HasSubstr("  8.8.8.8  IPv4\r\n"));
  EXPECT_THAT(t, HasSubstr("  [::1]:8443  失败：connection refused"));
  EXPECT_THAT(t, HasSubstr("  127.0.0.1:8443  已连接，用时 1.5 毫秒"));
}

TEST(NetworkDetailsText, ResolverErrorIsShownInItsOwnWords) {
  CheckedHost h = host("nowhere.example", 80, {});
  h.facts.resolution.error = "Name or service not known";
  h.facts.resolution.ms = 3;
  const std::string t = text({h});
  EXPECT_THAT(t,
              HasSubstr("名称解析失败(系统解析器，用时 3.0 毫秒)：Name or service not known\r\n"));
  EXPECT_THAT(t, HasSubstr("TCP连接(端口 80)：没有可以连接的地址\r\n"));
  EXPECT_THAT(t, HasSubstr("【DNS服务器】(/etc/resolv.conf)：127.0.0.53\r\n"));
}

TEST(NetworkDetailsText, UntrustedAuthorityIsNamedWithTheInterceptionVerdict) {
  CheckedHost h = host("svc.example", 443, {connect("127.0.0.1", true)});
  h.https = true;
  zuq::TlsFacts& t = h.facts.tls;
  t.attempted = true;
  t.address = "127.0.0.1";
  t.protocol = "TLSv1.3";
  t.cipher = "TLS_AES_256_GCM_SHA384";
  t.chain = {{"CN=svc.example", "CN=Corp Inspection CA, O=Corp", "2026-01-01 00:00:00 UTC",
              "2027-01-01 00:00:00 UTC"}};
  t.leafDnsNames = {"svc.example"};
  t.leafIpNames = {"127.0.0.1"};
  t.leafSha256 = "AB:CD";
  t.verifyText = "unable to get local issuer certificate (20)";
  t.untrustedAuthority = true;
  t.authority = "CN=Corp Inspection CA, O=Corp";
  std::string s = text({h});
  EXPECT_THAT(s, HasSubstr("【目标主机 svc.example:443 (https)】"));
  EXPECT_THAT(s, HasSubstr("TLS握手(地址 127.0.0.1:443，SNI svc.example)：\r\n  协议：TLSv1.3"));
  EXPECT_THAT(
      s, HasSubstr("  [0] 主体：CN=svc.example\r\n      颁发者：CN=Corp Inspection CA, O=Corp\r\n"
                   "      有效期：2026-01-01 00:00:00 UTC 至 2027-01-01 00:00:00 UTC\r\n"
                   "      DNS名称：svc.example  IP名称：127.0.0.1\r\n"
                   "      SHA-256指纹：AB:CD\r\n"));
  EXPECT_THAT(s, HasSubstr("验证结果：不通过：unable to get local issuer certificate (20)"));
  EXPECT_THAT(s, HasSubstr("本机不信任的颁发机构“CN=Corp Inspection CA, O=Corp”"));
  EXPECT_THAT(s, HasSubstr("代理或安全软件"));

  t.verified = true;
  t.verifyText.clear();
  t.untrustedAuthority = false;
  s = text({h});
  EXPECT_THAT(s, HasSubstr("验证结果：通过"));
  EXPECT_THAT(s, Not(HasSubstr("本机不信任的颁发机构")));

  // What a system's TLS library does not tell is said to be missing, not left blank.
  t.cipher.clear();
  t.leafSha256.clear();
  s = text({h});
  EXPECT_THAT(s, HasSubstr("协议：TLSv1.3  加密套件：(系统没有提供)\r\n"));
  EXPECT_THAT(s, HasSubstr("SHA-256指纹：(系统没有提供)\r\n"));
}

TEST(NetworkDetailsText, ProxiesListedAsGivenWithTheDirectLine) {
  std::string t = text({}, {{"https_proxy", "http://u:xxxxx@127.0.0.1:3128"}});
  EXPECT_THAT(t, HasSubstr("【代理设置】\r\n  https_proxy=http://u:xxxxx@127.0.0.1:3128\r\n"
                           "本工具的存储请求不经过任何代理"));
  EXPECT_THAT(text({}), HasSubstr("【代理设置】\r\n  没有设置代理\r\n"));
}

TEST(NetworkDetailsText, NetworkTextCannotForgeALine) {
  CheckedHost h = host("svc.example", 80, {});
  h.facts.resolution.error = "bad\r\n【代理设置】";
  EXPECT_THAT(text({h}), HasSubstr("bad\\x0d\\x0a【代理设置】"));
}

// A failed ping gets the TCP line only when the run's checks reached the host's port.
TEST(NetworkDetails, FailedPingGetsTheLineOnlyWhenThePortAnswered) {
  zuqtest::SilentServer service;
  ASSERT_TRUE(service.ok());
  const std::string up = "127.0.0.1:" + std::to_string(service.port());
  NetworkDetails details;
  zuq::StringWriter log;
  zuqprobe::Run run(log);
  run.network = &details;
  details.start(up, "http://" + up, "localhost:" + std::to_string(zuqtest::refusedLoopbackPort()));

  zuqProbeError reached(kNetCheckTitle, "advice");
  addIcmpFilteredAdvice(run, reached, up);
  ASSERT_EQ(reached.Suggestion.size(), 2u);
  EXPECT_EQ(reached.Suggestion[0].first, kNetCheckTitle);  // the specified advice stays first
  EXPECT_EQ(reached.Suggestion[1].first, kIcmpFilteredTitle);
  EXPECT_EQ(reached.Suggestion[1].second, icmpFilteredAdvice("127.0.0.1", up));

  zuqProbeError refused(kNetCheckTitle, "advice");
  addIcmpFilteredAdvice(run, refused, "localhost");
  EXPECT_EQ(refused.Suggestion.size(), 1u);

  EXPECT_EQ(details.hosts().size(), 2u);
}

}  // namespace
}  // namespace zuqprobe
