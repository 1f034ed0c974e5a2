// What crypt32 tells of a server's certificate, worded as the other platforms word it
// (cert_text.h): each certificate's names and dates, the leaf's names and fingerprint, and
// whether this machine's trust store vouches for the certificate for a server name.
#ifndef ZUQ_CERT_WIN32_H_
#define ZUQ_CERT_WIN32_H_

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <string>
#include <vector>

#include "zuq/netfacts.h"

namespace zuq {

// Subject, issuer and validity of one certificate.
CertificateFacts Win32CertificateFacts(PCCERT_CONTEXT cert);

// The certificates of `leaf`'s store (those the server sent, for a connection's certificate),
// the leaf first and each next the issuer of the one before, the rest after them in store order.
// The store keeps no order of its own. Each is the caller's to free.
std::vector<PCCERT_CONTEXT> Win32SentChain(PCCERT_CONTEXT leaf);

// The DNS and IP names of the certificate's subject alternative names.
void Win32AlternativeNames(PCCERT_CONTEXT cert, std::vector<std::string>* dns,
                           std::vector<std::string>* ips);

// SHA-256 of the encoded certificate as FingerprintText words it; empty when it cannot be had.
std::string Win32Sha256Fingerprint(PCCERT_CONTEXT cert);

struct Win32CertificateJudgement {
  bool judged = false;  // a chain could be built at all
  DWORD error = 0;      // the SSL policy's error, 0 when the certificate is good for the name
  // The chain ends at an authority this machine does not trust; `authority` names it.
  bool untrustedAuthority = false;
  std::string authority;
};

// The chain of `leaf` (with the certificates of its store) against this machine's trust store and
// the SSL server policy for `serverName`. Revocation is not asked about.
Win32CertificateJudgement Win32JudgeServerCertificate(PCCERT_CONTEXT leaf,
                                                      const std::string& serverName);

}  // namespace zuq

#endif  // ZUQ_CERT_WIN32_H_
