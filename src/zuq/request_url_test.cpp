#include "zuq/request_url.h"

#include <gtest/gtest.h>

namespace zuq {
namespace {

struct UrlCase {
  const char* endpoint;
  bool cname;
  const char* bucket;
  const char* key;
  const char* scheme;
  int type;
  const char* host;
  const char* path;
};

TEST(UrlMaker, ThreeUrlForms) {
  const UrlCase cases[] = {
      {"https://zuq.example.com:8443", false, "b", "k", "https", urlKindBucketHost,
       "b.zuq.example.com:8443", "/k"},
      {"zuq.example.com", false, "b", "", "http", urlKindBucketHost, "b.zuq.example.com", "/"},
      {"zuq.example.com", false, "", "", "http", urlKindBucketHost, "zuq.example.com", "/"},
      // An IP address wins over the CNAME flag; the bucket moves into the path.
      {"127.0.0.1:9000", true, "b", "k", "http", urlKindIP, "127.0.0.1:9000", "/b/k"},
      {"http://10.1.2.3", false, "b", "", "http", urlKindIP, "10.1.2.3", "/b/"},
      {"10.1.2.3", false, "", "k", "http", urlKindIP, "10.1.2.3", "/"},
      {"[::1]:9000", false, "b", "k", "http", urlKindIP, "[::1]:9000", "/b/k"},
      {"::1", false, "b", "k", "http", urlKindIP, "::1", "/b/k"},
      // Without a port the brackets stay and the text is no IP address.
      {"[::1]", false, "b", "k", "http", urlKindBucketHost, "b.[::1]", "/k"},
      {"cdn.example.com", true, "b", "k", "http", urlKindCname, "cdn.example.com", "/k"},
      {"cdn.example.com", true, "", "k", "http", urlKindCname, "cdn.example.com", "/k"},
      // The scheme prefix is matched case-sensitively; a trailing slash stays in the host.
      {"HTTPS://zuq.example.com", false, "b", "k", "http", urlKindBucketHost,
       "b.HTTPS://zuq.example.com", "/k"},
      {"zuq.example.com/", false, "b", "k", "http", urlKindBucketHost, "b.zuq.example.com/", "/k"},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(std::string(c.endpoint) + (c.cname ? " cname" : ""));
    urlMaker um;
    um.Init(c.endpoint, c.cname);
    EXPECT_EQ(um.Scheme, c.scheme);
    EXPECT_EQ(um.Type, c.type);
    RequestURL u = um.getURL(c.bucket, c.key, "");
    EXPECT_EQ(u.Host, c.host);
    EXPECT_EQ(u.Path, c.path);
  }
  urlMaker um;
  um.Init("https://zuq.example.com", false);
  EXPECT_EQ(um.NetLoc, "zuq.example.com");
  EXPECT_EQ(um.getURL("b", "k", "uploads").String(), "https://b.zuq.example.com/k?uploads");
  EXPECT_EQ(um.getURL("b", "k", "").String(), "https://b.zuq.example.com/k");
}

TEST(UrlMaker, KeyEscapedInPathOfEveryFormRawInResource) {
  // Every byte outside letters, digits and "-_.~" is escaped, a space as "+", in each URL form:
  // a raw "?" or "#" would end the path, a raw "%" or "+" would decode as another key.
  const std::pair<const char*, const char*> keys[] = {
      {"dir/a b.txt", "dir%2Fa+b.txt"},
      {"q?x.txt", "q%3Fx.txt"},
      {"h#x", "h%23x"},
      {"100%", "100%25"},
      {"a+b", "a%2Bb"},
      {"\xE4\xB8\xAD~-_.!*'()", "%E4%B8%AD~-_.%21%2A%27%28%29"},
  };
  const struct {
    const char* endpoint;
    bool cname;
    const char* pathPrefix;
  } forms[] = {
      {"zuq.example.com", false, "/"},
      {"127.0.0.1:9000", false, "/b/"},
      {"cdn.example.com", true, "/"},
  };
  for (const auto& form : forms) {
    urlMaker um;
    um.Init(form.endpoint, form.cname);
    for (const auto& [key, escaped] : keys) {
      SCOPED_TRACE(std::string(form.endpoint) + " " + key);
      RequestURL u = um.getURL("b", key, "");
      EXPECT_EQ(u.Path, std::string(form.pathPrefix) + escaped);
      EXPECT_EQ(um.getResource("b", key, ""), std::string("/b/") + key);
    }
  }
  urlMaker um;
  um.Init("zuq.example.com", false);
  EXPECT_EQ(um.getResource("b", "", "acl"), "/b/?acl");
  EXPECT_EQ(um.getResource("", "", "x"), "/?x");
  EXPECT_EQ(um.getResource("", "", ""), "/");
  EXPECT_EQ(um.getResource("b", "k", "partNumber=1&uploadId=U"), "/b/k?partNumber=1&uploadId=U");
}

}  // namespace
}  // namespace zuq
