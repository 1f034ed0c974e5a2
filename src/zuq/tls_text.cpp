#include "zuq/tls_text.h"

#include "zuq/http_text.h"

namespace zuq {

std::string tlsFailureText(TlsFailure kind, const std::string& host, const std::string& detail,
                           const std::string& issuer) {
  const std::string why = detail.empty() ? "" : " (" + detail + ")";
  switch (kind) {
    case TlsFailure::kUnknownIssuer:
      return "tls: the certificate of " + host + " is not trusted: it " + kUnknownIssuerPhrase +
             (issuer.empty() ? "" : " (issued by \"" + issuer + "\")") + why;
    case TlsFailure::kNameMismatch:
      return "tls: the certificate of " + host + " does not name " + host + ": " +
             kNameMismatchPhrase + why;
    case TlsFailure::kExpired:
      return "tls: the certificate of " + host + " is not valid now: it has expired or is not " +
             "yet valid" + why;
    case TlsFailure::kHandshake:
      return "tls: the TLS handshake with " + host + " failed" + why;
    case TlsFailure::kOther:
      break;
  }
  return "tls: " + host + ": " + (detail.empty() ? "secure connection failed" : detail);
}

bool isTlsFailureText(const std::string& text) {
  return text.rfind("tls: ", 0) == 0 || text.find(": tls: ") != std::string::npos;
}

std::string tlsHandshakeStalledText(const std::string& hostport, const std::string& addr,
                                    std::chrono::milliseconds limit) {
  return "tls: the TLS handshake with " + hostport + " did not finish within " +
         durationText(limit) + " (the TCP connection to " + addr +
         " was made, but no handshake answer came; does the port speak https?)";
}

}  // namespace zuq
