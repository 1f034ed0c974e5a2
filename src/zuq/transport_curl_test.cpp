// What the libcurl transport does its own way: a body of unannounced length goes chunked,
// libcurl's failures become the error texts, a refused connection reads as the POSIX socket
// error, and a cancellation wakes every exchange waiting on the network at once.
#include "zuq/transport_curl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "support/loopback.h"
#include "support/scratch.h"
#include "support/transport_fixture.h"
#include "zuq/cancel.h"
#include "zuq/response.h"
#include "zuq/transport.h"

namespace zuq {

void expectUnannouncedBodyFraming(const nlohmann::json& headers, int64_t) {
  bool chunked = false, length = false;
  for (auto& [name, value] : headers.items()) {
    if (equalIgnoringCase(name, "Transfer-Encoding")) chunked = value == "chunked";
    if (equalIgnoringCase(name, "Content-Length")) length = true;
  }
  EXPECT_TRUE(chunked) << headers.dump();
  EXPECT_FALSE(length) << headers.dump();
}

namespace {

TEST(TransportErrors, TextsNameHostAndCause) {
  TransferFacts resolve;
  resolve.curlCode = 6;  // could not resolve host
  resolve.host = "b.nosuch.invalid:80";
  EXPECT_EQ(transportErrorText(resolve),
            "dial tcp: lookup b.nosuch.invalid: No such host is known.");

  TransferFacts refused;
  refused.curlCode = 7;  // could not connect
  refused.osErrno = ECONNREFUSED;
  refused.host = "localhost:9";
  refused.remoteAddr = "127.0.0.1:9";
  EXPECT_EQ(transportErrorText(refused), "dial tcp 127.0.0.1:9: connect: connection refused");

  TransferFacts slow;
  slow.curlCode = 28;  // timed out: only the connect phase has a libcurl limit
  slow.host = "10.0.0.1:80";
  slow.connectLimit = std::chrono::milliseconds(1500);
  slow.curlMessage = "Connection timed out after 1501 milliseconds";
  std::string text = transportErrorText(slow);
  EXPECT_EQ(text, "dial tcp 10.0.0.1:80: i/o timeout (connect timed out after 1.5s)");
  EXPECT_NE(text.find("dial"), std::string::npos);
  EXPECT_NE(text.find("timed out"), std::string::npos);
}

TEST(TransportErrors, TlsTextsSayWhatWasWrongAndNameTheHost) {
  struct Case {
    int curlCode;
    long verify;
    const char* message;
    const char* want;
  } cases[] = {
      {60, 20, "SSL certificate problem: unable to get local issuer certificate",
       "tls: the certificate of b.example.com is not trusted: it is not signed by an authority "
       "this machine trusts (SSL certificate problem: unable to get local issuer certificate)"},
      {60, 18, "SSL certificate problem: self-signed certificate",
       "tls: the certificate of b.example.com is not trusted: it is not signed by an authority "
       "this machine trusts (SSL certificate problem: self-signed certificate)"},
      {60, 10, "SSL certificate problem: certificate has expired",
       "tls: the certificate of b.example.com is not valid now: it has expired or is not yet "
       "valid (SSL certificate problem: certificate has expired)"},
      {60, 0,
       "SSL: no alternative certificate subject name matches target host name 'b.example.com'",
       "tls: the certificate of b.example.com does not name b.example.com: it was made for "
       "another host name (SSL: no alternative certificate subject name matches target host "
       "name 'b.example.com')"},
      {35, 0, "OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version number",
       "tls: the TLS handshake with b.example.com:8443 failed (the server did not answer in "
       "TLS; is the port one for http? OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong "
       "version number)"},
      {35, 0, "OpenSSL SSL_connect: Connection reset by peer in connection to b.example.com:8443",
       "tls: the TLS handshake with b.example.com:8443 failed (OpenSSL SSL_connect: Connection "
       "reset by peer in connection to b.example.com:8443)"},
      {77, 0, "error setting certificate file: /nonexistent.pem",
       "tls: b.example.com: error setting certificate file: /nonexistent.pem"},
  };
  for (const Case& c : cases) {
    TransferFacts f;
    f.curlCode = c.curlCode;
    f.tlsVerifyResult = c.verify;
    f.curlMessage = c.message;
    f.host = "b.example.com:8443";
    std::string text = transportErrorText(f);
    EXPECT_EQ(text, c.want);
    // The advice for an unreachable endpoint or an unknown host must not pick these up.
    EXPECT_EQ(text.find("dial"), std::string::npos);
    EXPECT_EQ(text.find("No such host"), std::string::npos);
  }
}

TEST(TimeLimits, RefusedConnectionNamesTheAddress) {
  int port;
  {
    zuqtest::SilentServer gone;  // a port that was just free
    port = gone.port();
  }
  Client client = New("127.0.0.1:" + std::to_string(port), "ID", "S").value;
  Result<Response> r = client.Bucket("b").value.Do("DELETE", "k", "", "", {}, nullptr);
  EXPECT_EQ(r.err.message(), "Delete \"http://127.0.0.1:" + std::to_string(port) +
                                 "/b/k\": dial tcp 127.0.0.1:" + std::to_string(port) +
                                 ": connect: connection refused");
  Result<HttpResponse> missing = httpGet("http://127.0.0.1:1/", {});
  EXPECT_EQ(missing.err.message(),
            "Get \"http://127.0.0.1:1/\": dial tcp 127.0.0.1:1: connect: connection refused");
}

// Requests waiting for answers that no limit of theirs will end soon all end as soon as the run
// is cancelled, not at some later look at the cancellation.
TEST(Cancellation, EndsEveryWaitingExchangeAtOnce) {
  using Clock = std::chrono::steady_clock;
  zuqtest::SilentServer server;
  ASSERT_TRUE(server.ok());
  Bucket b = New("127.0.0.1:" + std::to_string(server.port()), "ID", "S").value.Bucket("b").value;
  constexpr int kWaiting = 16;
  std::vector<Clock::time_point> ended(kWaiting);
  std::vector<std::string> errors(kWaiting);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiting; ++i) {
    threads.emplace_back([&, i] {
      Result<Response> r = b.Do("GET", "k" + std::to_string(i), "", "", {}, nullptr);
      ended[i] = Clock::now();
      errors[i] = r.err.message();
    });
    // Started apart, so that a wait cut into slices would have its slices out of step with the
    // others': then one of them would notice the cancellation only most of a slice late.
    std::this_thread::sleep_for(std::chrono::milliseconds(13));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // all sent, all waiting
  const Clock::time_point cancelled = Clock::now();
  CancelTransfers();
  for (auto& t : threads) t.join();
  ResumeTransfers();
  for (int i = 0; i < kWaiting; ++i) {
    EXPECT_TRUE(contains(errors[i], kCancelledText)) << errors[i];
    EXPECT_LT(ended[i] - cancelled, std::chrono::milliseconds(120)) << i;
  }
}

}  // namespace
}  // namespace zuq
