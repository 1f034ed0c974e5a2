// The libcurl backend's error texts, worded from the facts of a failed transfer; internal to the
// library and exposed for tests of the wording.
#ifndef ZUQ_TRANSPORT_CURL_H_
#define ZUQ_TRANSPORT_CURL_H_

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
std::string transportErrorText(const TransferFacts& f);

}  // namespace zuq

#endif  // ZUQ_TRANSPORT_CURL_H_
