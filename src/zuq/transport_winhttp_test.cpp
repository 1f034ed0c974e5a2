// What the WinHTTP transport does its own way: every body goes with its length (never chunked),
// a refused connection reads as the Windows socket error, and a refused certificate's reason comes
// from the secure-failure flags.
#include <gtest/gtest.h>
#include <winsock2.h>
// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include "support/loopback.h"
#include "support/scratch.h"
#include "support/transport_fixture.h"
#include "zuq/conn.h"
#include "zuq/response.h"
#include "zuq/transport.h"
#include "zuq/transport_winhttp.h"

namespace zuq {

void expectUnannouncedBodyFraming(const nlohmann::json& headers, int64_t bytes) {
  std::string length;
  bool coded = false;
  for (auto& [name, value] : headers.items()) {
    if (equalIgnoringCase(name, "Transfer-Encoding")) coded = true;
    if (equalIgnoringCase(name, "Content-Length")) length = value.get<std::string>();
  }
  EXPECT_EQ(length, std::to_string(bytes)) << headers.dump();
  EXPECT_FALSE(coded) << headers.dump();
}

namespace {

TEST(TransportErrors, TlsTextsSayWhatWasWrongAndNameTheHost) {
  const std::string host = "b.example.com:8443";
  const std::string corp = "CN=Corp Inspection CA, O=Corp";
  struct Case {
    unsigned long err, flags;
    std::string issuer;  // of the certificate that arrived, where the system kept it
    const char* want;
  } cases[] = {
      // Windows: 12175 with the reason in the secure-failure notice.
      {12175, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "",
       "tls: the certificate of b.example.com is not trusted: it is not signed by an authority "
       "this machine trusts (WinHTTP error 12175, secure failure flags 0x8)"},
      {12175, WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "",
       "tls: the certificate of b.example.com does not name b.example.com: it was made for "
       "another host name (WinHTTP error 12175, secure failure flags 0x10)"},
      {12175, WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "",
       "tls: the certificate of b.example.com is not valid now: it has expired or is not yet "
       "valid (WinHTTP error 12175, secure failure flags 0x20)"},
      // The dedicated errors without a notice.
      {ERROR_WINHTTP_SECURE_INVALID_CA, 0, "",
       "tls: the certificate of b.example.com is not trusted: it is not signed by an authority "
       "this machine trusts (WinHTTP error 12045)"},
      {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, 0, "",
       "tls: the certificate of b.example.com does not name b.example.com: it was made for "
       "another host name (WinHTTP error 12038)"},
      // Wine: every refusal is a failed secure channel, without a notice.
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, 0, "",
       "tls: the TLS handshake with b.example.com:8443 failed (the server's certificate was "
       "refused or no secure channel could be agreed; WinHTTP error 12157)"},
      {12175, WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "",
       "tls: the TLS handshake with b.example.com:8443 failed (WinHTTP error 12175, secure "
       "failure flags 0x80000000)"},
      // The untrusted issuer of the certificate that arrived is named.
      {12175, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, corp,
       "tls: the certificate of b.example.com is not trusted: it is not signed by an authority "
       "this machine trusts (issued by \"CN=Corp Inspection CA, O=Corp\") (WinHTTP error 12175, "
       "secure failure flags 0x8)"},
      // Without a notice of the reason (Wine), the judged certificate gives it.
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, 0, corp,
       "tls: the certificate of b.example.com is not trusted: it is not signed by an authority "
       "this machine trusts (issued by \"CN=Corp Inspection CA, O=Corp\") (WinHTTP error 12157)"},
      // The issuer is told for an unknown authority alone.
      {12175, WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, corp,
       "tls: the certificate of b.example.com is not valid now: it has expired or is not yet "
       "valid (WinHTTP error 12175, secure failure flags 0x20)"},
  };
  for (const Case& c : cases) {
    std::string text = winhttpTlsErrorText(c.err, c.flags, host, c.issuer);
    EXPECT_EQ(text, c.want);
    EXPECT_EQ(text.find("dial"), std::string::npos);
  }
}

TEST(TimeLimits, RefusedConnectionNamesTheAddress) {
  int port;
  {
    zuqtest::SilentServer gone;  // a port that was just free
    port = gone.port();
  }
  const std::string refused =
      ": connectex: No connection could be made because the target machine actively refused it.";
  Client client = New("127.0.0.1:" + std::to_string(port), "ID", "S").value;
  Result<Response> r = internal::Do(client.Bucket("b").value, "DELETE", "k", "", "", {}, nullptr);
  EXPECT_EQ(r.err.message(), "Delete \"http://127.0.0.1:" + std::to_string(port) +
                                 "/b/k\": dial tcp 127.0.0.1:" + std::to_string(port) + refused);
  Result<Response> missing = httpGet("http://127.0.0.1:1/", {});
  EXPECT_EQ(missing.err.message(), "Get \"http://127.0.0.1:1/\": dial tcp 127.0.0.1:1" + refused);
}

}  // namespace
}  // namespace zuq
