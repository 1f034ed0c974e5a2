// libcurl's failures worded as the transport's errors: a code and its message, refined by the
// system's error number, the certificate check's result and how far the exchange had come.
#include "zuq/curl_errors.h"

#include <curl/curl.h>

#include "platform/errno_text.h"
#include "zuq/address.h"
#include "zuq/cert_openssl.h"
#include "zuq/tls_text.h"
#include "zuq/transport_backend.h"
#include "zuq/url.h"

namespace zuq {

namespace {

std::string hostnameOf(const std::string& hostport) { return SplitHostOptionalPort(hostport).host; }

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// What failed in a refused TLS connection: the certificate check's result where the TLS library
// gave one, else libcurl's words.
TlsFailure tlsFailureOf(const TransferFacts& f) {
  if (OpenSslUntrustedAuthority(f.tlsVerifyResult)) return TlsFailure::kUnknownIssuer;
  switch (f.tlsVerifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return TlsFailure::kExpired;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return TlsFailure::kNameMismatch;
    default:
      break;
  }
  // libcurl checks the name itself, after the chain was accepted.
  const std::string& m = f.curlMessage;
  if (contains(m, "subject name") || contains(m, "does not match target host")) {
    return TlsFailure::kNameMismatch;
  }
  if (contains(m, "expired") || contains(m, "not yet valid")) return TlsFailure::kExpired;
  if (contains(m, "issuer") || contains(m, "self-signed") || contains(m, "self signed")) {
    return TlsFailure::kUnknownIssuer;
  }
  if (f.curlCode == CURLE_SSL_CONNECT_ERROR) return TlsFailure::kHandshake;
  return TlsFailure::kOther;
}

std::string tlsErrorText(const TransferFacts& f) {
  TlsFailure kind = tlsFailureOf(f);
  if (kind == TlsFailure::kHandshake) {
    std::string detail = f.curlMessage;
    if (contains(detail, "wrong version number")) {
      detail = std::string(kNotTlsPhrase) + "; is the port one for http? " + detail;
    }
    return tlsFailureText(kind, f.host, detail);
  }
  return tlsFailureText(kind, hostnameOf(f.host), f.curlMessage, f.tlsIssuer);
}

}  // namespace

std::string transportErrorText(const TransferFacts& f) {
  const std::string hostname = hostnameOf(f.host);
  const std::string addr = f.remoteAddr.empty() ? f.host : f.remoteAddr;
  const std::string conn =
      f.localAddr.empty() || f.remoteAddr.empty() ? addr : f.localAddr + "->" + f.remoteAddr;
  const std::string reason = f.osErrno != 0 ? platform::errnoText(f.osErrno) : f.curlMessage;
  // libcurl refuses a header line past its limit as "out of memory" (newer versions: "too
  // large"), and a head past its total limit as a receive error that says so.
  constexpr int kCurlTooLarge = 100;
  // A length announced in a head cut short is about that head's body, which never began.
  if (f.headIncomplete && f.curlCode == CURLE_PARTIAL_FILE) return kHeadCutText;
  if (f.headIncomplete &&
      (f.curlCode == CURLE_OUT_OF_MEMORY || f.curlCode == kCurlTooLarge ||
       (f.curlCode == CURLE_RECV_ERROR && f.curlMessage.find("header") != std::string::npos))) {
    return kHeadTooLargeText;
  }
  switch (f.curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return unknownHostText(hostname);
    case CURLE_COULDNT_CONNECT:
      return dialErrorText(addr, "connect: " + reason);
    case CURLE_OPERATION_TIMEDOUT:
      if (f.curlMessage.rfind("Resolving timed out", 0) == 0) {
        return lookupTimeoutText(hostname, f.connectLimit);
      }
      if (f.tlsHandshakeBegun) return tlsHandshakeStalledText(f.host, addr, f.connectLimit);
      return connectTimeoutText(addr, f.connectLimit);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return tlsErrorText(f);
    case CURLE_GOT_NOTHING:
      return kNoAnswerText;
    case CURLE_SEND_ERROR:
      return connErrorText("write", conn, reason);
    case CURLE_RECV_ERROR:
      return connErrorText("read", conn, reason);
    case CURLE_PARTIAL_FILE:
      return unexpectedEofText(f.curlMessage);
    case CURLE_URL_MALFORMAT:
      return withDetail(kInvalidURLText, f.curlMessage);
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "unsupported protocol: " + f.curlMessage;
    case CURLE_WEIRD_SERVER_REPLY:
      return withDetail(kMalformedAnswerText, f.curlMessage);
    default:
      return f.curlMessage;
  }
}

}  // namespace zuq
