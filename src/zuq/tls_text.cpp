#include "zuq/tls_text.h"

#include "zuq/http_text.h"

namespace zuq {

std::string tlsFailureText(TlsFailure kind, const std::string& host, const std::string& detail) {
  const std::string why = detail.empty() ? "" : " (" + detail + ")";
  switch (kind) {
    case TlsFailure::kUnknownIssuer:
      return "tls: the certificate of " + host +
             " is not trusted: it is not signed by an authority this machine trusts" + why;
    case TlsFailure::kNameMismatch:
      return "tls: the certificate of " + host + " does not name " + host +
             ": it was made for another host name" + why;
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

std::string tlsHandshakeStalledText(const std::string& hostport, const std::string& addr,
                                    std::chrono::milliseconds limit) {
  return "tls: the TLS handshake with " + hostport + " did not finish within " +
         durationText(limit) + " (the TCP connection to " + addr +
         " was made, but no handshake answer came; does the port speak https?)";
}

}  // namespace zuq
