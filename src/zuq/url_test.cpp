/*
 * Tests URL parsing and writing against fixed texts. One table checks how texts split into fields
 * and another checks each error message word for word. Further tests cover user-info and host
 * accessors, the round trip of String through ParseURL, the resolution examples of RFC 3986
 * section 5.4, and query escaping.
 */
#include "zuq/url.h"

#include <gtest/gtest.h>

namespace zuq {
namespace {

// One expected parse: each field is compared exactly, and "" means the field must be empty.
struct ParseCase {
  const char* in;
  const char* scheme;
  const char* opaque;
  const char* host;
  const char* path;
  const char* rawPath;
  const char* rawQuery;
  const char* fragment;
};

// "a%2Fb" differs from Path's default escaping, so it stays in RawPath, while "a%20b" and "a+b"
// leave RawPath empty. The trailing "?" leaves RawQuery empty.
TEST(ParseURL, SplitsComponents) {
  const ParseCase cases[] = {
      {"http://example.com:8080/a%20b?x=1&y=%2F#frag", "http", "", "example.com:8080", "/a b", "",
       "x=1&y=%2F", "frag"},
      {"HTTP://Example.com/", "http", "", "Example.com", "/", "", "", ""},
      {"https://b.localhost:9000", "https", "", "b.localhost:9000", "", "", "", ""},
      // Without "scheme:" the text is a relative reference: a bare domain is a path.
      {"example.com", "", "", "", "example.com", "", "", ""},
      {"/dir/file.txt?q", "", "", "", "/dir/file.txt", "", "q", ""},
      // "name:digits" reads as a scheme with an opaque part.
      {"localhost:9000", "localhost", "9000", "", "", "", "", ""},
      {"mailto:someone@example.com", "mailto", "someone@example.com", "", "", "", "", ""},
      {"http://[::1]:8080/x", "http", "", "[::1]:8080", "/x", "", "", ""},
      {"http://x/a%2Fb", "http", "", "x", "/a/b", "/a%2Fb", "", ""},
      {"http://x/a+b", "http", "", "x", "/a+b", "", "", ""},
      {"http://x/#a%20b", "http", "", "x", "/", "", "", "a b"},
      {"//host/p", "", "", "host", "/p", "", "", ""},
      {"http://x/file.bin?", "http", "", "x", "/file.bin", "", "", ""},
  };
  // SCOPED_TRACE names the input that failed.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.in);
    Result<URL> r = ParseURL(c.in);
    ASSERT_TRUE(r.ok()) << r.err.message();
    EXPECT_EQ(r.value.Scheme, c.scheme);
    EXPECT_EQ(r.value.Opaque, c.opaque);
    EXPECT_EQ(r.value.Host, c.host);
    EXPECT_EQ(r.value.Path, c.path);
    EXPECT_EQ(r.value.RawPath, c.rawPath);
    EXPECT_EQ(r.value.RawQuery, c.rawQuery);
    EXPECT_EQ(r.value.Fragment, c.fragment);
  }
}

// The expected texts quote the input with control bytes shown as "\x01" or "\n", and the errors
// come from every stage: scheme, host brackets, port, host bytes, escapes, control bytes and user
// info.
TEST(ParseURL, ReportsMalformedTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:80", "parse \"127.0.0.1:80\": first path segment in URL cannot contain colon"},
      {" http://x", "parse \" http://x\": first path segment in URL cannot contain colon"},
      {":foo", "parse \":foo\": missing protocol scheme"},
      {"http://[::1", "parse \"http://[::1\": missing ']' in host"},
      {"http://host:port/", "parse \"http://host:port/\": invalid port \":port\" after host"},
      {"http://[::1]x/", "parse \"http://[::1]x/\": invalid port \"x\" after host"},
      {"http://a b.com/", "parse \"http://a b.com/\": invalid character \" \" in host name"},
      {"http://x/%zz", "parse \"http://x/%zz\": invalid URL escape \"%zz\""},
      {"http://x/%4", "parse \"http://x/%4\": invalid URL escape \"%4\""},
      {"http://x/a\x01", "parse \"http://x/a\\x01\": invalid control character in URL"},
      {"http://x/\n", "parse \"http://x/\\n\": invalid control character in URL"},
      {"http://x/#%zz", "parse \"http://x/#%zz\": invalid URL escape \"%zz\""},
      {"http://%41/", "parse \"http://%41/\": invalid URL escape \"%41\""},
      {"http://us er@h/", "parse \"http://us er@h/\": invalid user information in URL"},
      // A UTF-8 character is quoted as it is; bytes that only look like one (a surrogate, a
      // lead byte beyond U+10FFFF) are shown one by one.
      {"http://x/\xE4\xB8\xAD\xED\xA0\x80\xF5\x80\x80\x01",
       "parse \"http://x/\xE4\xB8\xAD\\xed\\xa0\\x80\\xf5\\x80\\x80\\x01\": invalid control "
       "character in URL"},
  };
  // Every case must fail and give exactly this message.
  for (const auto& [in, text] : cases) {
    Result<URL> r = ParseURL(in);
    EXPECT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.err.message(), text);
  }
}

TEST(ParseURL, UserInfoHostPartsAndTextForm) {
  // "p%40ss" decodes to "p@ss" and is written back as "%40", since '@' is escaped in user info.
  // The path keeps its "%2F" through RawPath, and Hostname strips the brackets and port.
  Result<URL> r = ParseURL("http://user:p%40ss@[fe80::1]:81/a%2Fb%20c?q=1#f");
  ASSERT_TRUE(r.ok()) << r.err.message();
  EXPECT_TRUE(r.value.HasUser);
  EXPECT_EQ(r.value.Username, "user");
  EXPECT_EQ(r.value.Password, "p@ss");
  EXPECT_EQ(r.value.Hostname(), "fe80::1");
  EXPECT_EQ(r.value.Port(), "81");
  EXPECT_EQ(r.value.EscapedPath(), "/a%2Fb%20c");
  EXPECT_EQ(r.value.String(), "http://user:p%40ss@[fe80::1]:81/a%2Fb%20c?q=1#f");

  // Without a scheme the text is a path, so there is no host, and String writes the path as it
  // came.
  Result<URL> plain = ParseURL("example.com");
  EXPECT_EQ(plain.value.Hostname(), "");
  EXPECT_EQ(plain.value.String(), "example.com");
  EXPECT_EQ(ParseURL("http://h:8080").value.Port(), "8080");
  EXPECT_EQ(ParseURL("http://h").value.Port(), "");
}

TEST(ParseURL, TextFormReadsBackAsTheSameURL) {
  // A path that begins with "//" but has no host before it must not turn into a host when the
  // URL is written out; a zone's non-ASCII bytes are written escaped and must read back.
  const std::pair<const char*, const char*> cases[] = {
      {"https:/%2Fevil.example/ x", "https:/.//evil.example/%20x"},
      {"/%2Fhost/ x", "/.//host/%20x"},
      {"https:/%2Fevil.example/x", "https:/%2Fevil.example/x"},  // written as it came
      {"http:////x", "http:////x"},
      {"http://[fe80::1%25en\xC3\xA9]:80/", "http://[fe80::1%25en%C3%A9]:80/"},
  };
  // Parsing the written text again must give the same Host and the same text, so writing is stable
  // after one round.
  for (const auto& [in, text] : cases) {
    SCOPED_TRACE(in);
    Result<URL> first = ParseURL(in);
    ASSERT_TRUE(first.ok()) << first.err.message();
    EXPECT_EQ(first.value.String(), text);
    Result<URL> again = ParseURL(first.value.String());
    ASSERT_TRUE(again.ok()) << again.err.message();
    EXPECT_EQ(again.value.Host, first.value.Host);
    EXPECT_EQ(again.value.String(), text);
  }
}

// The examples of RFC 3986 section 5.4, and what a redirect adds: a base with user information
// and escapes.
TEST(ResolveReference, ResolvesTheStandardExamples) {
  // Every case resolves against this base, whose last segment "d;p" is replaced by merged relative
  // paths.
  const URL base = ParseURL("http://a/b/c/d;p?q").value;
  const struct {
    const char* ref;
    const char* want;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"http:g", "http:g"},
  };
  // Each reference is parsed on its own before it is resolved, so it must also be valid as a
  // standalone URL.
  for (const auto& c : cases) {
    Result<URL> ref = ParseURL(c.ref);
    ASSERT_TRUE(ref.ok()) << c.ref << ": " << ref.err.message();
    EXPECT_EQ(ResolveReference(base, ref.value).String(), c.want) << c.ref;
  }
  // The merge cuts the base path at its last literal '/', so "o%2Fk" counts as one segment and is
  // replaced whole, while the escapes and user info carry over.
  const URL withUser = ParseURL("https://u:pw@h:8443/d%20ir/o%2Fk?x=1").value;
  EXPECT_EQ(ResolveReference(withUser, ParseURL("n%C3%A9w?y=2").value).String(),
            "https://u:pw@h:8443/d%20ir/n%C3%A9w?y=2");
  // A reference with its own authority replaces the base's user info as well as its host.
  EXPECT_EQ(ResolveReference(withUser, ParseURL("//other/p").value).String(), "https://other/p");
}

// A '%' is itself escaped as "%25", an empty text stays empty, and "%g1" fails because 'g' is not
// a hex digit.
TEST(QueryEscape, FormEncodesEveryByteButUnreserved) {
  EXPECT_EQ(QueryEscape("azAZ09-_.~"), "azAZ09-_.~");
  EXPECT_EQ(QueryEscape("a b/c&d=e+f?"), "a+b%2Fc%26d%3De%2Bf%3F");
  EXPECT_EQ(QueryEscape("\xC3\xBC%"), "%C3%BC%25");
  EXPECT_EQ(QueryEscape(""), "");
  Result<std::string> back = QueryUnescape("a+b%2Fc%C3%BC");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value, "a b/c\xC3\xBC");
  EXPECT_FALSE(QueryUnescape("%g1").ok());
}

}  // namespace
}  // namespace zuq
