// What OpenSSL tells of a certificate, worded as cert_text.h words it: a distinguished name's
// text, and whether a certificate check's result means that no authority this machine trusts
// vouches for the chain (a private CA, or one a proxy or security product made).
#ifndef ZUQ_CERT_OPENSSL_H_
#define ZUQ_CERT_OPENSSL_H_

#include <openssl/x509.h>

#include <string>

namespace zuq {

// "CN=..., O=..." with the most specific part first; empty for no name.
std::string OpenSslNameText(const X509_NAME* name);

// Whether a certificate check's result (X509_V_ERR_*) means that the chain does not reach an
// authority this machine trusts.
bool OpenSslUntrustedAuthority(long verifyResult);

}  // namespace zuq

#endif  // ZUQ_CERT_OPENSSL_H_
