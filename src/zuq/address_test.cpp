/*
 * Tests the address helpers against lists of good and bad texts, and checks that text built by
 * JoinHostPort splits back to the same host through both splitters.
 */
#include "zuq/address.h"

#include <gtest/gtest.h>

namespace zuq {
namespace {

TEST(SplitHostPort, SplitsOnlyWithAPort) {
  Result<HostPort> v4 = SplitHostPort("127.0.0.1:9000");
  ASSERT_TRUE(v4.ok());
  EXPECT_EQ(v4.value.host, "127.0.0.1");
  EXPECT_EQ(v4.value.port, "9000");
  Result<HostPort> v6 = SplitHostPort("[::1]:80");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6.value.host, "::1");
  EXPECT_EQ(v6.value.port, "80");
  // "[::1]" has no port after its bracket, and "a:b:c" has a second colon outside brackets.
  for (const char* bad : {"host", "::1", "[::1]", "[::1]x:80", "a:b:c", "h]:80"}) {
    EXPECT_FALSE(SplitHostPort(bad).ok()) << bad;
  }
}

TEST(SplitHostOptionalPort, TakesThePortOnlyWhenDigitsFollowTheColon) {
  struct Case {
    const char* text;
    const char* host;
    const char* port;
  } cases[] = {
      {"b.example.com", "b.example.com", ""},
      {"b.example.com:8443", "b.example.com", "8443"},
      {"h:", "h", ""},
      {"[::1]:80", "::1", "80"},
      {"[::1]", "::1", ""},
      {"h:abc", "h:abc", ""},
      // Colons that are not followed by a port belong to an IPv6 address.
      {"fe80::1", "fe80::1", ""},
      {"x::80", "x::80", ""},
      {"[fe80::1%eth0]", "fe80::1%eth0", ""},
      {"[::1", "[::1", ""},
      {"[::1]x", "[::1]x", ""},
  };
  // "[::1" has no ']' and so is returned whole as the host.
  for (const Case& c : cases) {
    HostPort hp = SplitHostOptionalPort(c.text);
    EXPECT_EQ(hp.host, c.host) << c.text;
    EXPECT_EQ(hp.port, c.port) << c.text;
  }
}

TEST(IsIPAddress, AcceptsLiteralAddressesOnly) {
  for (const char* ip : {"127.0.0.1", "0.0.0.0", "255.255.255.255", "::1", "::", "fe80::1",
                         "1:2:3:4:5:6:7:8", "::ffff:1.2.3.4", "2001:db8::", "1::8"}) {
    EXPECT_TRUE(IsIPAddress(ip)) << ip;
  }
  // A zone such as "%eth0" is not accepted, and neither are seven groups without "::".
  for (const char* not_ip : {"", "localhost", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4",
                             "1.2.3.4:80", "[::1]", "fe80::1%eth0", "1:2:3:4:5:6:7", ":1",
                             "1:", "1:::2", "1::2::3", "12345::", "1:2:3:4:5:6:7:8:9", "g::1"}) {
    EXPECT_FALSE(IsIPAddress(not_ip)) << not_ip;
  }
}

TEST(JoinHostPort, BracketsOnlyAnIPv6Host) {
  EXPECT_EQ(JoinHostPort("127.0.0.1", "9000"), "127.0.0.1:9000");
  EXPECT_EQ(JoinHostPort("b.example.com", "443"), "b.example.com:443");
  EXPECT_EQ(JoinHostPort("::1", "80"), "[::1]:80");
  // What it writes splits back into the same parts.
  for (const char* host : {"::1", "fe80::1%eth0", "h"}) {
    // The zone form survives the round trip because only a colon in the host decides the brackets.
    Result<HostPort> back = SplitHostPort(JoinHostPort(host, "1"));
    ASSERT_TRUE(back.ok()) << host;
    EXPECT_EQ(back.value.host, host);
    EXPECT_EQ(SplitHostOptionalPort(JoinHostPort(host, "1")).host, host);
  }
}

}  // namespace
}  // namespace zuq
