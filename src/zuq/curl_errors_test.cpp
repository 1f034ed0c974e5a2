// libcurl's failures worded as the transport's errors.
#include "zuq/curl_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace zuq {
namespace {

// Each case fills only the facts its branch of transportErrorText reads. The lookup text names the
// host with its port dropped.
TEST(TransportErrors, TextsNameHostAndCause) {
  TransferFacts resolve;
  resolve.curlCode = 6;  // could not resolve host
  resolve.host = "b.nosuch.invalid:80";
  EXPECT_EQ(transportErrorText(resolve),
            "dial tcp: lookup b.nosuch.invalid: No such host is known.");

  TransferFacts refused;
  refused.curlCode = 7;  // could not connect
  // With an error number set, the reason comes from the system's text rather than libcurl's
  // message, and the remote address is shown in place of the host.
  refused.osErrno = ECONNREFUSED;
  refused.host = "localhost:9";
  refused.remoteAddr = "127.0.0.1:9";
  EXPECT_EQ(transportErrorText(refused), "dial tcp 127.0.0.1:9: connect: connection refused");

  TransferFacts slow;
  slow.curlCode = 28;  // timed out: only the connect phase has a libcurl limit
  // No TLS handshake has begun and the message does not start with "Resolving timed out", so the
  // connect-timeout text follows. It names the host because no remote address is set, and 1500 ms
  // reads as 1.5s.
  slow.host = "10.0.0.1:80";
  slow.connectLimit = std::chrono::milliseconds(1500);
  slow.curlMessage = "Connection timed out after 1501 milliseconds";
  std::string text = transportErrorText(slow);
  EXPECT_EQ(text, "dial tcp 10.0.0.1:80: i/o timeout (connect timed out after 1.5s)");
  EXPECT_NE(text.find("dial"), std::string::npos);
  EXPECT_NE(text.find("timed out"), std::string::npos);
}

// Every case uses the same host with a port, so the expected texts show which failures name
// host:port (the handshake ones) and which name the bare hostname.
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
  // The message with "wrong version number" gets the hint about an http port put before it; the
  // other handshake failure keeps libcurl's words alone.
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

}  // namespace
}  // namespace zuq
