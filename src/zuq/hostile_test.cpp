// The client against loopback servers that misbehave on purpose: answers too large to keep,
// heads that are too large or never complete, request targets that would split the request line,
// redirects to a dead address, time limits of the plain GET, and cancellation of a transfer.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <map>
#include <thread>

#include "support/loopback.h"
#include "support/text.h"
#include "zuq/bucket.h"
#include "zuq/cancel.h"
#include "zuq/client.h"
#include "zuq/conn.h"
#include "zuq/multipart.h"
#include "zuq/response.h"
#include "zuq/transport.h"

namespace zuq {
namespace {

using std::chrono::milliseconds;

using zuqtest::contains;

// A chunk of the chunked transfer coding holding 4 KiB.
std::string chunk4k(char c) { return "1000\r\n" + std::string(4096, c) + "\r\n"; }

// A port that was just free: nothing listens there.
int deadPort() {
  zuqtest::SilentServer gone;
  return gone.port();
}

// Wine's WinHTTP bounds neither the size of an answer's head nor the time it takes as a whole
// (only each single receive), so those cases cannot run there; Windows' own WinHTTP bounds both.
constexpr char kWineHead[] = "Wine's WinHTTP reads a head without size or overall time limit";
bool wineLimitsNoHead() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

Bucket bucketAt(int port, HTTPTimeout limits = {}) {
  Client client = New("127.0.0.1:" + std::to_string(port), "ID", "S").value;
  client.Config->HTTPTimeout = limits;
  return client.Bucket("b").value;
}

TEST(HostileAnswers, AnswersKeptInMemoryAreReadOnlyUpToACap) {
  const std::string start =
      "<?xml version=\"1.0\"?><InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key>"
      "<UploadId>";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", start.size());
  const std::string xml = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                          std::string(size) + "\r\n" + start + "\r\n";
  zuqtest::CannedServer server({
      {"/b/endless-403",
       {"HTTP/1.1 403 Forbidden\r\nTransfer-Encoding: chunked\r\n\r\n", chunk4k('x'), -1}},
      {"/b/long-message",
       {"HTTP/1.1 400 Bad Request\r\nContent-Length: 2097172\r\n\r\n<Error><Message>",
        std::string(1 << 20, 'm'), 2}},
      {"/b/endless-result", {xml, chunk4k('u'), -1}},
  });
  ASSERT_TRUE(server.ok());
  Bucket b = bucketAt(server.port());
  struct Case {
    const char* key;
    const char* status;
  } cases[] = {{"endless-403", "403 Forbidden"}, {"long-message", "400 Bad Request"}};
  for (const Case& c : cases) {
    Result<Response> r = internal::Do(b, "GET", c.key, "", "", {}, nullptr);
    EXPECT_EQ(r.err.message(), std::string("zuq: service returned an answer too large to keep (") +
                                   c.status + "): more than 1 MiB")
        << c.key;
  }
  Result<InitiateMultipartUploadResult> imur = b.InitiateMultipartUpload("endless-result");
  EXPECT_EQ(imur.err.message(),
            "zuq: service returned an answer too large to keep (200 OK): more "
            "than 1 MiB");
}

TEST(HostileAnswers, HeadTooLargeOrNeverCompleteIsSaidSo) {
  zuqtest::CannedServer server({
      {"/b/big-head", {"HTTP/1.1 200 OK\r\n", "X-Pad: " + std::string(1000, 'p') + "\r\n", -1}},
      {"/b/long-line", {"HTTP/1.1 200 OK\r\nX-Long: ", std::string(4096, 'l'), -1}},
      {"/b/drip-head", {"HTTP/1.1 200 OK\r\n", "X-Drip: 1\r\n", -1, milliseconds(50)}},
  });
  ASSERT_TRUE(server.ok());
  HTTPTimeout limits;
  limits.HeaderTimeout = milliseconds(400);
  Bucket b = bucketAt(server.port(), limits);
  const std::string base = "Get \"" + server.url("/b/");
  if (wineLimitsNoHead()) GTEST_SKIP() << kWineHead;
  for (const char* key : {"big-head", "long-line"}) {
    Result<Response> big = internal::Do(b, "GET", key, "", "", {}, nullptr);
    EXPECT_EQ(big.err.message(), base + key + "\": the answer's head is too large to read");
  }
  Result<Response> drip = internal::Do(b, "GET", "drip-head", "", "", {}, nullptr);
  EXPECT_EQ(drip.err.message(), base +
                                    "drip-head\": timeout awaiting response headers (the head "
                                    "did not complete within 400ms after the request was sent)");
}

TEST(HostileAnswers, RequestTargetWithControlCharactersOrSpacesIsNotSent) {
  zuqtest::CannedServer server({});
  ASSERT_TRUE(server.ok());
  Bucket b = bucketAt(server.port());
  const std::string url = server.url("/b/k");
  struct Case {
    const char* params;
    const char* shown;  // the query as the error text shows it
  } cases[] = {
      {"partNumber=1&uploadId=u\r\nX-Evil: 1", "partNumber=1&uploadId=u%0D%0AX-Evil:%201"},
      {"uploadId=a b", "uploadId=a%20b"},
      {"uploadId=\x7f\x1b", "uploadId=%7F%1B"},
  };
  for (const Case& c : cases) {
    BytesReader body("part");
    Result<Response> r = internal::Do(b, "PUT", "k", c.params, "", {}, &body);
    EXPECT_EQ(r.err.message(), "Put \"" + url + "?" + c.shown +
                                   "\": invalid request target: it holds a control character "
                                   "or a space")
        << c.shown;
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST(HostileAnswers, FailureAfterARedirectNamesTheAddressThatFailed) {
  const int dead = deadPort();
  const std::string next = "http://127.0.0.1:" + std::to_string(dead) + "/next";
  zuqtest::CannedServer server({
      {"/hop", {"HTTP/1.1 302 Found\r\nLocation: " + next + "\r\nContent-Length: 0\r\n\r\n", ""}},
  });
  ASSERT_TRUE(server.ok());
  Result<Response> r = httpGet(server.url("/hop"), {});
  const std::string text = r.err.message();
  EXPECT_EQ(
      text.rfind("Get \"" + next + "\": dial tcp 127.0.0.1:" + std::to_string(dead) + ": ", 0), 0u)
      << text;
  EXPECT_TRUE(contains(text, "(reached by a redirect from \"" + server.url("/hop") + "\")"))
      << text;
  EXPECT_FALSE(contains(text, ":" + std::to_string(server.port()) + ": ")) << text;
}

// A head that the connection cut before its empty line, and a Content-Length that is not one
// run of digits naming one length, are no answers: neither to a storage request nor to a plain
// GET. The same value repeated is one length.
TEST(HostileAnswers, CutHeadsAndDisagreeingLengthsAreNoAnswers) {
  const std::string cut = "the connection closed inside the answer's head";
  const std::string lengths = "malformed HTTP response: Content-Length ";
  const struct Case {
    const char* key;
    std::string answer;
    std::string error;  // "" for an answer whose body is "hello"
  } cases[] = {
      {"status-line-only", "HTTP/1.1 200 OK\r\n", cut},
      {"no-empty-line", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", cut},
      {"list-of-two", "HTTP/1.1 200 OK\r\nContent-Length: 5, 10\r\n\r\nhellohello",
       lengths + "\"5, 10\" is not one length in digits"},
      {"two-fields", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nhello",
       lengths + "\"5, 7\" is not one length in digits"},
      {"signed", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello",
       lengths + "\"+5\" is not one length in digits"},
      {"repeated", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\nContent-Length: 5\r\n\r\nhello", ""},
  };
  std::map<std::string, zuqtest::CannedAnswer> answers;
  for (const Case& c : cases) answers["/b/" + std::string(c.key)] = {c.answer, ""};
  zuqtest::CannedServer server(answers);
  ASSERT_TRUE(server.ok());
  Bucket b = bucketAt(server.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string url = server.url("/b/" + std::string(c.key));
    Result<Response> stored = internal::Do(b, "GET", c.key, "", "", {}, nullptr);
    Result<Response> plain = httpGet(url, {});
    if (!c.error.empty()) {
      EXPECT_EQ(stored.err.message(), "Get \"" + url + "\": " + c.error);
      EXPECT_EQ(plain.err.message(), "Get \"" + url + "\": " + c.error);
      continue;
    }
    ASSERT_TRUE(stored.ok()) << stored.err.message();
    ASSERT_TRUE(plain.ok()) << plain.err.message();
    EXPECT_EQ(ReadAll(*stored.value.body).value, "hello");
    EXPECT_EQ(ReadAll(*plain.value.body).value, "hello");
  }
}

// Which answers the plain GET follows and where to: 301, 302, 303, 307 and 308 (a reference
// resolved against the URL that was asked for: dot segments removed, the fragment dropped, a
// space escaped, the query its own), at most ten in a row; 300, 304, 305 and 306 are answers. A
// failure after a redirect names the URL that redirected there, its password masked. Every
// system runs this table with the same expectations.
TEST(HostileAnswers, PlainGetFollowsTheRedirectStatusesUpToTen) {
  auto redirect = [](const std::string& status, const std::string& location) {
    return zuqtest::CannedAnswer{
        "HTTP/1.1 " + status + "\r\nLocation: " + location + "\r\nContent-Length: 4\r\n\r\nmove",
        ""};
  };
  std::map<std::string, zuqtest::CannedAnswer> answers = {
      {"/target", {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhere", ""}},
      {"/300", redirect("300 Multiple Choices", "/target")},
      {"/301", redirect("301 Moved Permanently", "/target")},
      {"/302", redirect("302 Found", "target")},
      {"/303", redirect("303 See Other", "/target")},
      {"/307", redirect("307 Temporary Redirect", "/target")},
      {"/a/b/308", redirect("308 Permanent Redirect", "../../target")},
      {"/ftp", redirect("302 Found", "ftp://127.0.0.1/target")},
      {"/304", {"HTTP/1.1 304 Not Modified\r\nLocation: /target\r\n\r\n", ""}},
      {"/305", redirect("305 Use Proxy", "/target")},
      {"/306", redirect("306 Switch Proxy", "/target")},
      {"/dots", redirect("307 Temporary Redirect", "/a/./b/../../target")},
      {"/fragment", redirect("302 Found", "/target#part")},
      {"/query", redirect("301 Moved Permanently", "target?x=1&y=a%20b")},
      {"/space", redirect("302 Found", "/tar get")},
      {"/tar%20get", {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhere", ""}},
  };
  // /hop11 leads to /hop10, ..., /hop1 to the target.
  for (int i = 1; i <= 11; ++i) {
    answers["/hop" + std::to_string(i)] =
        redirect("302 Found", i == 1 ? "/target" : "/hop" + std::to_string(i - 1));
  }
  const std::string dead = "http://127.0.0.1:" + std::to_string(deadPort()) + "/gone";
  answers["/to-dead"] = redirect("307 Temporary Redirect", dead);
  zuqtest::CannedServer server(answers);
  ASSERT_TRUE(server.ok());
  const std::string base = server.url("");
  const std::string withPassword = "http://user:pa55word@" + server.hostPort();
  const struct Case {
    std::string url;
    size_t exchanges;
    int status;                    // of the answer, when there is one
    std::string error;             // else: what the error says
    std::string sent = "/target";  // the request target of the last exchange, for a 200
  } cases[] = {
      {base + "/300", 1, 300, ""},
      {base + "/301", 2, 200, ""},
      {base + "/302", 2, 200, ""},
      {base + "/303", 2, 200, ""},
      {base + "/307", 2, 200, ""},
      {base + "/a/b/308", 2, 200, ""},
      {base + "/304", 1, 304, ""},
      {base + "/305", 1, 305, ""},
      {base + "/306", 1, 306, ""},
      {base + "/dots", 2, 200, ""},
      {base + "/fragment", 2, 200, ""},
      {base + "/302?from=here", 2, 200, ""},
      {base + "/query", 2, 200, "", "/target?x=1&y=a%20b"},
      {base + "/space", 2, 200, "", "/tar%20get"},
      {base + "/hop10", 11, 200, ""},
      {base + "/hop11", 11, 0,
       "Get \"" + base + "/hop1\": stopped after 10 redirects (reached by a redirect from \"" +
           base + "/hop2\")"},
      {base + "/ftp", 1, 0,
       "Get \"" + base +
           "/ftp\": redirect to a Location that cannot be followed: unsupported protocol scheme "
           "\"ftp\""},
      // Refused before anything is sent, on every system alike.
      {base + "/a b", 0, 0,
       "Get \"" + base +
           "/a%20b\": invalid request target: it holds a control character or a "
           "space"},
      {withPassword + "/to-dead", 1, 0,
       "Get \"" + dead +
           "\": dial tcp 127.0.0.1:* (reached by a redirect from \"http://user:xxxxx@" +
           server.hostPort() + "/to-dead\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const size_t before = server.requests().size();
    Result<Response> r = httpGet(c.url, {});
    const std::vector<std::string> requests = server.requests();
    EXPECT_EQ(requests.size() - before, c.exchanges);
    if (c.status == 0) {
      const std::string text = r.err.message();
      const size_t star = c.error.find('*');
      if (star == std::string::npos) {
        EXPECT_EQ(text, c.error);
      } else {  // the system's words for a refused connection differ
        EXPECT_EQ(text.rfind(c.error.substr(0, star), 0), 0u) << text;
        EXPECT_TRUE(text.ends_with(c.error.substr(star + 1))) << text;
      }
      EXPECT_FALSE(contains(text, "pa55word")) << text;
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.err.message();
    EXPECT_EQ(r.value.statusCode, c.status);
    // A 304 has no body, whatever its head says.
    EXPECT_EQ(ReadAll(*r.value.body).value,
              c.status == 200 ? "here" : (c.status == 304 ? "" : "move"));
    // Every request followed is a GET without a body, a 303's too.
    if (c.status == 200) {
      EXPECT_EQ(requests.back().rfind("GET " + c.sent + " HTTP/1.1\r\n", 0), 0u) << requests.back();
    }
  }
}

// A server that takes the connection and never answers the TLS handshake: the connect limit
// ends the wait, and the text tells the stalled handshake from a connection never made.
TEST(HostileAnswers, StalledTlsHandshakeIsSaidSo) {
#ifdef _WIN32
  // Wine's WinHTTP tells of the TCP connection only once the handshake is done, and which of
  // its limits ends a handshake that stalls has not been measured.
  GTEST_SKIP() << "WinHTTP under Wine cannot tell a stalled handshake from a stalled connect";
#endif
  zuqtest::SilentServer silent;
  ASSERT_TRUE(silent.ok());
  const std::string hostport = "127.0.0.1:" + std::to_string(silent.port());
  const std::string text = "tls: the TLS handshake with " + hostport +
                           " did not finish within 400ms (the TCP connection to " + hostport +
                           " was made, but no handshake answer came; does the port speak https?)";
  TransportLimits limits;
  limits.connect = milliseconds(400);
  Result<Response> plain = httpGet("https://" + hostport + "/", limits);
  EXPECT_EQ(plain.err.message(), "Get \"https://" + hostport + "/\": " + text);
  Client client = New("https://" + hostport, "ID", "S").value;
  client.Config->HTTPTimeout.ConnectTimeout = milliseconds(400);
  Result<Response> stored = internal::Do(client.Bucket("b").value, "GET", "k", "", "", {}, nullptr);
  EXPECT_EQ(stored.err.message(), "Get \"https://" + hostport + "/b/k\": " + text);
}

TEST(HostileAnswers, PlainGetHasTimeLimits) {
  zuqtest::SilentServer silent;
  zuqtest::CannedServer drip({
      {"/drip-head", {"HTTP/1.1 200 OK\r\n", "X-Drip: 1\r\n", -1, milliseconds(50)}},
      {"/stall-body",
       {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab", "cdefghij", 1, milliseconds(2000)}},
  });
  ASSERT_TRUE(silent.ok() && drip.ok());
  TransportLimits limits;
  limits.header = milliseconds(400);
  limits.readWrite = milliseconds(400);
  const std::string quiet = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  Result<Response> none = httpGet(quiet, limits);
  EXPECT_EQ(none.err.message(), "Get \"" + quiet +
                                    "\": timeout awaiting response headers (none within 400ms "
                                    "after the request was sent)");
  Result<Response> stalled = httpGet(drip.url("/stall-body"), limits);
  ASSERT_TRUE(stalled.ok()) << stalled.err.message();
  Result<std::string> body = ReadAll(*stalled.value.body);
  EXPECT_TRUE(contains(body.err.message(), "i/o timeout (no data for 400ms)"))
      << body.err.message();
  if (wineLimitsNoHead()) GTEST_SKIP() << kWineHead;
  Result<Response> slow = httpGet(drip.url("/drip-head"), limits);
  EXPECT_TRUE(contains(slow.err.message(), "the head did not complete within 400ms"))
      << slow.err.message();
}

TEST(HostileAnswers, CancellationEndsATransferUnderWay) {
  zuqtest::CannedServer server({
      {"/b/drip-body",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "1\r\nx\r\n", -1,
        milliseconds(20)}},
  });
  ASSERT_TRUE(server.ok());
  Bucket b = bucketAt(server.port());
  Result<Response> r = internal::Do(b, "GET", "drip-body", "", "", {}, nullptr);
  ASSERT_TRUE(r.ok()) << r.err.message();
  std::thread canceller([] {
    std::this_thread::sleep_for(milliseconds(300));
    CancelTransfers();
  });
  Result<std::string> all = ReadAll(*r.value.body);
  canceller.join();
  EXPECT_TRUE(contains(all.err.message(), "interrupted")) << all.err.message();
  EXPECT_FALSE(all.value.empty());  // it was under way
  // Once cancelled, no new request goes out.
  const int before = server.connections();
  Result<Response> later = internal::Do(b, "GET", "drip-body", "", "", {}, nullptr);
  EXPECT_TRUE(contains(later.err.message(), "interrupted")) << later.err.message();
  EXPECT_EQ(server.connections(), before);
  ResumeTransfers();
}

}  // namespace
}  // namespace zuq
