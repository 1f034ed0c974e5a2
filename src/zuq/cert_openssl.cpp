/*
 * Turns OpenSSL's view of a certificate into the shared wording. A distinguished name is read
 * entry by entry into key and value attributes and handed to CertificateNameText. Verify results
 * are sorted into "no trusted authority vouches for the chain" or not.
 */
#include "zuq/cert_openssl.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509_vfy.h>

#include <vector>

#include "zuq/cert_text.h"

namespace zuq {

std::string OpenSslNameText(const X509_NAME* name) {
  if (name == nullptr) return "";
  std::vector<NameAttribute> attributes;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(e));
    // An attribute type with no known short name is keyed "?".
    const char* sn = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
    unsigned char* utf8 = nullptr;
    // A value that cannot be converted gives a negative length and is kept with an empty value
    // rather than dropped. OPENSSL_free accepts the null that a failed conversion leaves.
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
    attributes.push_back(
        {sn ? sn : "?", n >= 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n))
                               : std::string()});
    OPENSSL_free(utf8);
  }
  return CertificateNameText(attributes);
}

bool OpenSslUntrustedAuthority(long verifyResult) {
  // The listed codes all mean a missing, self-signed or untrusted issuer. Any other result, such
  // as an expired certificate, is not counted as an untrusted authority.
  switch (verifyResult) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return true;
    default:
      return false;
  }
}

}  // namespace zuq
