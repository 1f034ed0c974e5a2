#include "zuq/netfacts.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/loopback.h"

namespace zuq {
namespace {

TEST(ClassifyAddress, KindsAtTheirEdges) {
  const struct {
    const char* ip;
    AddressKind kind;
  } cases[] = {
      {"127.0.0.1", AddressKind::kLoopback},
      {"127.255.255.254", AddressKind::kLoopback},
      {"::1", AddressKind::kLoopback},
      {"0:0:0:0:0:0:0:1", AddressKind::kLoopback},
      {"10.0.0.1", AddressKind::kPrivate},
      {"172.16.0.1", AddressKind::kPrivate},
      {"172.31.255.255", AddressKind::kPrivate},
      {"172.32.0.1", AddressKind::kPublic},
      {"172.15.255.255", AddressKind::kPublic},
      {"192.168.1.1", AddressKind::kPrivate},
      {"192.169.1.1", AddressKind::kPublic},
      {"fc00::1", AddressKind::kPrivate},
      {"fdff:ffff::1", AddressKind::kPrivate},
      {"fe00::1", AddressKind::kPublic},
      {"169.254.10.1", AddressKind::kLinkLocal},
      {"fe80::1", AddressKind::kLinkLocal},
      {"febf::1", AddressKind::kLinkLocal},
      {"fec0::1", AddressKind::kPublic},
      {"100.64.0.1", AddressKind::kShared},
      {"100.127.255.255", AddressKind::kShared},
      {"100.128.0.1", AddressKind::kPublic},
      {"100.63.255.255", AddressKind::kPublic},
      {"8.8.8.8", AddressKind::kPublic},
      {"2001:db8::1", AddressKind::kPublic},
      {"::ffff:192.168.0.1", AddressKind::kPrivate},
      {"::ffff:127.0.0.1", AddressKind::kLoopback},
      {"::", AddressKind::kPublic},
      {"localhost", AddressKind::kInvalid},
      {"256.1.1.1", AddressKind::kInvalid},
      {"1.2.3", AddressKind::kInvalid},
      {"1:2:3:4:5:6:7:8:9", AddressKind::kInvalid},
      {"1::2::3", AddressKind::kInvalid},
      {"fe80::1:", AddressKind::kInvalid},
      {"", AddressKind::kInvalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyAddress(c.ip), c.kind) << c.ip;
  }
}

TEST(RedactedProxyValue, HidesThePasswordWithOrWithoutScheme) {
  EXPECT_EQ(RedactedProxyValue("http://user:pw@proxy:3128"), "http://user:xxxxx@proxy:3128");
  EXPECT_EQ(RedactedProxyValue("user:pw@proxy:3128"), "user:xxxxx@proxy:3128");
  EXPECT_EQ(RedactedProxyValue("proxy:3128"), "proxy:3128");
  EXPECT_EQ(RedactedProxyValue("localhost,.internal"), "localhost,.internal");
}

TEST(GatherNetFacts, ConnectsToEveryAddressAndSaysWhichAnswered) {
  zuqtest::SilentServer open;
  ASSERT_TRUE(open.ok());
  HostNetFacts up = GatherNetFacts("127.0.0.1", open.port(), false);
  ASSERT_EQ(up.resolution.addresses.size(), 1u);
  EXPECT_EQ(up.resolution.addresses[0].kind, AddressKind::kLoopback);
  ASSERT_EQ(up.connects.size(), 1u);
  EXPECT_TRUE(up.connects[0].connected) << up.connects[0].error;
  ASSERT_NE(up.firstConnected(), nullptr);
  EXPECT_FALSE(up.tls.attempted);

  HostNetFacts refused = GatherNetFacts("127.0.0.1", zuqtest::refusedLoopbackPort(), true);
  ASSERT_EQ(refused.connects.size(), 1u);
  EXPECT_FALSE(refused.connects[0].connected);
  EXPECT_NE(refused.connects[0].error, "");
  EXPECT_EQ(refused.firstConnected(), nullptr);
  EXPECT_FALSE(refused.tls.attempted);  // no address to shake hands with
}

// Neither kind of text may reach the name servers: one is loopback by definition, the other no
// name at all.
TEST(GatherNetFacts, LocalhostNamesAndNonNamesAreNotSentToTheResolver) {
  HostNetFacts sub = GatherNetFacts("bucket.LOCALHOST", zuqtest::refusedLoopbackPort(), false);
  EXPECT_EQ(sub.resolution.resolvedAs, "localhost");
  ASSERT_FALSE(sub.resolution.addresses.empty()) << sub.resolution.error;
  for (const ResolvedAddress& a : sub.resolution.addresses) {
    EXPECT_EQ(a.kind, AddressKind::kLoopback) << a.address;
  }

  HostNetFacts odd = GatherNetFacts("bucket.localhost:1/obj.bin", 80, false);
  EXPECT_TRUE(odd.resolution.notHostName);
  EXPECT_TRUE(odd.resolution.addresses.empty());
  EXPECT_TRUE(odd.connects.empty());
}

TEST(GatherNetFacts, AHandshakeWithAServerThatNeverAnswersEndsAtItsLimit) {
  zuqtest::SilentServer silent;
  ASSERT_TRUE(silent.ok());
  NetFactsLimits limits;
  limits.handshake = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  HostNetFacts f = GatherNetFacts("127.0.0.1", silent.port(), true, limits);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ASSERT_TRUE(f.tls.attempted);
  EXPECT_NE(f.tls.error, "");
  EXPECT_TRUE(f.tls.chain.empty());
  EXPECT_FALSE(f.tls.verified);
}

}  // namespace
}  // namespace zuq
