// The words of a refused TLS connection, shared by the transports so that a user reads the same
// reason on every platform: what was wrong with the server's certificate, or that the handshake
// itself failed, and for which host. The TLS library's own words follow in parentheses.
#ifndef ZUQ_TLS_TEXT_H_
#define ZUQ_TLS_TEXT_H_

#include <chrono>
#include <string>

namespace zuq {

enum class TlsFailure {
  kUnknownIssuer,  // no trusted authority signed the certificate (self-signed, private CA)
  kNameMismatch,   // the certificate is for other names than the host connected to
  kExpired,        // expired, or not yet valid
  kHandshake,      // the handshake failed before a certificate could be judged
  kOther,
};

// "tls: the certificate of HOST is not trusted: ... (DETAIL)" and the like. `host` is the host
// name as the URL gives it (with the port for a failed handshake). `issuer`, when known, names
// the authority that issued the refused certificate ("CN=..., O=..."); it is told for an
// unknown issuer only, where it is what tells a proxy's certificate from the service's.
std::string tlsFailureText(TlsFailure kind, const std::string& host, const std::string& detail,
                           const std::string& issuer = "");

// Words of these texts that stay as they are, for whoever explains them to a user.
inline constexpr char kUnknownIssuerPhrase[] = "is not signed by an authority this machine trusts";
inline constexpr char kNameMismatchPhrase[] = "it was made for another host name";
// A TLS handshake answered by a server that does not speak TLS on that port.
inline constexpr char kNotTlsPhrase[] = "the server did not answer in TLS";

// Whether an error text (as a request's error: `Get "URL": tls: ...`) is a refused TLS
// connection worded here.
bool isTlsFailureText(const std::string& text);

// A handshake that did not finish within `limit` on the TCP connection to `addr` ("ip:port")
// made for `hostport`. It names no failed dial: the connection was made.
std::string tlsHandshakeStalledText(const std::string& hostport, const std::string& addr,
                                    std::chrono::milliseconds limit);

}  // namespace zuq

#endif  // ZUQ_TLS_TEXT_H_
