#include "zuq/shown_text.h"

#include <gtest/gtest.h>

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
       "/o.txt?Expires=1&ZUQAccessKeyId=***&Signature=***"},
      {"/o?security-token=T0k&x=1&sig=s", "/o?security-token=***&x=1&sig=***"},
      {"Get \"http://u:pa55@h/o?X-Credential=zz#f\": refused",
       "Get \"http://u:xxxxx@h/o?X-Credential=***#f\": refused"},
      {"请求的URL(http://h/o?Signature=abc)不正确", "请求的URL(http://h/o?Signature=***)不正确"},
      {"/plain?partNumber=2&uploadId=U", "/plain?partNumber=2&uploadId=U"},
      {"/a=b/Signature=c", "/a=b/Signature=c"},  // not a query
  };
  for (const auto& c : cases) EXPECT_EQ(zuq::MaskSecrets(c.in), c.out) << c.in;
}

}  // namespace
