// What a failed libcurl transfer means, in this library's words: the facts the exchange gathered
// (libcurl's code and message, the system's error number, the addresses, the certificate check's
// result) become one of the transport's error texts (transport_backend.h). Internal to the
// library; pure functions, safe from any thread.
#ifndef ZUQ_CURL_ERRORS_H_
#define ZUQ_CURL_ERRORS_H_

#include <chrono>
#include <string>

namespace zuq {

struct TransferFacts {
  int curlCode = 0;
  int osErrno = 0;
  std::string curlMessage;  // libcurl's error buffer
  std::string host;         // host[:port] of the URL
  std::string localAddr;    // "ip:port" when connected
  std::string remoteAddr;   // "ip:port" when connected (or tried)
  std::chrono::milliseconds connectLimit{0};
  long tlsVerifyResult = 0;        // the TLS library's certificate check result (X509_V_ERR_*)
  std::string tlsIssuer;           // issuer of the certificate no trusted authority signed
  bool headIncomplete = false;     // the answer's head had begun and not ended
  bool tlsHandshakeBegun = false;  // TCP connected for https, and no TLS handshake done
};
// The error text of a failed transfer (without the method and URL that lead it).
std::string transportErrorText(const TransferFacts& f);

}  // namespace zuq

#endif  // ZUQ_CURL_ERRORS_H_
