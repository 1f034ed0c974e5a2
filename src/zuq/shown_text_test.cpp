#include "zuq/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MaskSecrets, PasswordsWhereverAUserInformationCanBeRead) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://user:pa:ss@host:8080/p?q#f", "http://user:xxxxx@host:8080/p?q#f"},
      {"https://user:@host/", "https://user:@host/"},  // nothing to hide
      {"http://user@host/a@b", "http://user@host/a@b"},
      {"http://host/p?u=a:b@c", "http://host/p?u=a:b@c"},
      {"http://a:b@c:d@host/x", "http://a:xxxxx@host/x"},
      {"http://:pw@host", "http://:xxxxx@host"},
      {"host:80", "host:80"},
      {"", ""},
      {"//", "//"},
      // Scheme-relative, behind blanks, inside another text, and more than one.
      {"//user:pw@host/x", "//user:xxxxx@host/x"},
      {" http://user:pw@host", " http://user:xxxxx@host"},
      {"--from=HTTP://user:pw@host", "--from=HTTP://user:xxxxx@host"},
      {"http://a:b@h/?next=//c:d@i", "http://a:xxxxx@h/?next=//c:xxxxx@i"},
      // Without a scheme: an endpoint as typed, and the host a bucket name was put before.
      {"user:pw@host:80", "user:xxxxx@host:80"},
      {"-p(user:pw@host)地址", "-p(user:xxxxx@host)地址"},
      {"Put \"http://bkt.user:PW@h:1/o\": invalid Host header \"bkt.user:PW@h:1\"",
       "Put \"http://bkt.user:xxxxx@h:1/o\": invalid Host header \"bkt.user:xxxxx@h:1\""},
      // Not a user information.
      {"dial tcp [::1]:80: connection refused", "dial tcp [::1]:80: connection refused"},
      {"open /tmp/a:b@c: no such file", "open /tmp/a:b@c: no such file"},
      {"mail me@host: done", "mail me@host: done"},
  };
  for (const auto& c : cases) EXPECT_EQ(zuq::MaskSecrets(c.in), c.out) << c.in;
}

TEST(MaskSecrets, QueryValuesThatCarryASecret) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/o.txt?Expires=1&ZUQAccessKeyId=AKID&Signature=abc%2Bdef",
       "/o.txt?Expires=1&ZUQAccessKeyId=xxxxx&Signature=xxxxx"},
      {"/o?security-token=T0k&x=1&sig=s", "/o?security-token=xxxxx&x=1&sig=xxxxx"},
      {"Get \"http://u:pa55@h/o?X-Credential=zz#f\": refused",
       "Get \"http://u:xxxxx@h/o?X-Credential=xxxxx#f\": refused"},
      {"请求的URL(http://h/o?Signature=abc)不正确", "请求的URL(http://h/o?Signature=xxxxx)不正确"},
      {"/plain?partNumber=2&uploadId=U", "/plain?partNumber=2&uploadId=U"},
      {"/a=b/Signature=c", "/a=b/Signature=c"},  // not a query
  };
  for (const auto& c : cases) EXPECT_EQ(zuq::MaskSecrets(c.in), c.out) << c.in;
}

TEST(ShownTextTest, ControlCharactersBecomeVisible) {
  struct Case {
    std::string in, out;
  } cases[] = {
      // Without control characters, byte for byte: ASCII, Chinese, a backslash, stray bytes.
      {"AccessDenied", "AccessDenied"},
      {"拒绝访问 é ¡", "拒绝访问 é ¡"},
      {"a\\x1b", "a\\x1b"},
      {"\xe4\xb8", "\xe4\xb8"},
      {"\xff\xa0", "\xff\xa0"},
      // C0, DEL and C1, as UTF-8 and as stray bytes.
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {"line\r\nforged\tx", "line\\x0d\\x0aforged\\x09x"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x7f", "\\x7f"},
      {"\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m"},
      {"\xc2\x85\xc2\xa0", "\\xc2\\x85\xc2\xa0"},
      {"\x9b"
       "2J\xe4\x9b",
       "\\x9b2J\xe4\\x9b"},
      // The ends of the C1 range, as UTF-8 and as stray bytes; the neighbours outside stay.
      {"\xc2\x80", "\\xc2\\x80"},
      {"\xc2\x9f_", "\\xc2\\x9f_"},
      {"\x80", "\\x80"},
      {"\x9f"
       "x",
       "\\x9fx"},
      {"~\xc2\xa0\xa0", "~\xc2\xa0\xa0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(zuq::EscapeControls(c.in), c.out);
  }
}

TEST(ShownTextTest, LongTextIsCutWithAMark) {
  EXPECT_EQ(zuq::ShownNetworkText("short\x1b", 10), "short\\x1b");
  EXPECT_EQ(zuq::ShownNetworkText(std::string(10, 'a'), 10), std::string(10, 'a'));
  EXPECT_EQ(zuq::ShownNetworkText(std::string(25, 'a'), 10),
            std::string(10, 'a') + "......(已截断：共25字节，只显示前10字节)");
  // The cut never splits a character: "中" is three bytes, the limit falls in the second one.
  EXPECT_EQ(zuq::ShownNetworkText("ab中cd", 3), "ab......(已截断：共7字节，只显示前2字节)");
  // A 4-byte character ("😀", F0 9F 98 80) the limit falls in at each of its bytes: the cut goes
  // back up to three bytes, to its start; a limit just after it keeps it whole.
  const std::string emoji =
      "ab\xf0\x9f\x98\x80"
      "cd";
  for (std::size_t limit : {3, 4, 5}) {
    EXPECT_EQ(zuq::ShownNetworkText(emoji, limit), "ab......(已截断：共8字节，只显示前2字节)")
        << limit;
  }
  EXPECT_EQ(zuq::ShownNetworkText(emoji, 6),
            "ab\xf0\x9f\x98\x80......(已截断：共8字节，只显示前6字节)");
  EXPECT_EQ(zuq::ShownNetworkText("\x1b\x1b\x1b", 2),
            "\\x1b\\x1b......(已截断：共3字节，只显示前2字节)");
}

}  // namespace
