#include "zuq/signing.h"

#include <gtest/gtest.h>

#include "zuq/client.h"
#include "zuq/digest.h"

namespace zuq {
namespace {

const char* kDate = "Tue, 15 Dec 2026 02:44:56 GMT";

Request request(const std::string& method, std::vector<std::pair<std::string, std::string>> h) {
  Request req;
  req.Method = method;
  for (auto& [k, v] : h) req.Headers.Set(k, v);
  return req;
}

TEST(Signing, StringToSign) {
  struct Case {
    const char* name;
    Request req;
    const char* resource;
    std::string want;
  } cases[] = {
      {"plain GET", request("GET", {{"Date", kDate}}), "/bucket/key",
       std::string("GET\n\n\n") + kDate + "\n/bucket/key"},
      {"digest and type",
       request("PUT", {{"Date", kDate}, {"Content-Type", "text/plain"}, {"content-md5", "M=="}}),
       "/b/k", std::string("PUT\nM==\ntext/plain\n") + kDate + "\n/b/k"},
      {"service header kept verbatim", request("GET", {{"Date", kDate}, {"X-ZUQ-Meta-A", " v "}}),
       "/b/k", std::string("GET\n\n\n") + kDate + "\nx-zuq-meta-a: v \n/b/k"},
      {"sorted byte-wise",
       request("GET", {{"Date", kDate},
                       {"x-zuq-b", "2"},
                       {"x-zuq-ab", "3"},
                       {"x-zuq-a-b", "4"},
                       {"x-zuq-a", "1"}}),
       "/b/k",
       std::string("GET\n\n\n") + kDate + "\nx-zuq-a:1\nx-zuq-a-b:4\nx-zuq-ab:3\nx-zuq-b:2\n/b/k"},
      {"prefix only",
       request("GET", {{"Date", kDate}, {"X-Foo-X-Zuq-Bar", "1"}, {"Xx-Zuq-C", "1"}}), "/b/k",
       std::string("GET\n\n\n") + kDate + "\n/b/k"},
      {"no headers", request("DELETE", {}), "/", "DELETE\n\n\n\n/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stringToSign(c.req, c.resource), c.want) << c.name;
  }
}

TEST(Signing, HmacSha1KnownAnswer) {
  // RFC 2202, test case 2.
  EXPECT_EQ(hmacSha1Base64("Jefe", "what do ya want for nothing?"), "7/zfauXrL6LSdBbV8YTfnCWafHk=");
  EXPECT_EQ(md5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
}

TEST(Signing, Md5CopyCarriesOnIndependently) {
  Md5 start;
  start.update("hel", 3);
  Md5 copy(start);
  start.update("lo", 2);
  copy.update("p", 1);
  const std::string hello = start.digest(), help = copy.digest();
  EXPECT_EQ(base64Encode(reinterpret_cast<const unsigned char*>(hello.data()), hello.size()),
            md5Base64("hello"));
  EXPECT_EQ(base64Encode(reinterpret_cast<const unsigned char*>(help.data()), help.size()),
            md5Base64("help"));
}

TEST(Signing, AuthorizationHeader) {
  Client client = New("zuq.example.com", "ID", "SECRET").value;
  Request req = request("PUT", {{"Date", kDate},
                                {"Content-Type", "text/plain"},
                                {"Content-MD5", "1B2M2Y8AsgTpgAmY7PhCfg=="},
                                {"X-Zuq-Meta-B", "2"},
                                {"x-zuq-meta-a", " v "},
                                {"Authorization", "stale"}});
  client.Conn->signHeader(req, "/probe-bucket/dir/a b.txt?append&position=0");
  // Computed independently (Python hmac) over the same string to sign.
  EXPECT_EQ(req.Headers.Get("Authorization"), "ZUQ ID:I9ylDzSa2JDuGE/hiYloomB2bJ0=");
  EXPECT_EQ(req.Headers.Values("Authorization").size(), 1u);

  Client anonymous = New("zuq.example.com", "", "SECRET").value;
  anonymous.Conn->signHeader(req, "/probe-bucket/dir/a b.txt?append&position=0");
  EXPECT_EQ(req.Headers.Get("Authorization"), "ZUQ :I9ylDzSa2JDuGE/hiYloomB2bJ0=");
}

TEST(Signing, HeaderSorterSortsBothLists) {
  headerSorter hs;
  hs.Keys = {"x-zuq-b", "x-zuq-ab", "x-zuq-a-b"};
  hs.Vals = {"2", "3", "4"};
  hs.Sort();
  EXPECT_EQ(hs.Keys, (std::vector<std::string>{"x-zuq-a-b", "x-zuq-ab", "x-zuq-b"}));
  EXPECT_EQ(hs.Vals, (std::vector<std::string>{"4", "3", "2"}));
  EXPECT_EQ(hs.Len(), 3u);
}

}  // namespace
}  // namespace zuq
