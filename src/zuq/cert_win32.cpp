/*
 * Reads certificate facts through crypt32 and CNG and words them with the cert_text.h formatters.
 * Decoded owns the buffers that CryptDecodeObjectEx allocates and frees them on every return path.
 * nameText and timeText feed the shared formatters. Win32SentChain orders the certificates of the
 * server's store into an issuer chain. Win32JudgeServerCertificate builds a chain against the
 * machine's trust store, applies the SSL policy for the server name, and then folds in the chain's
 * own trust status.
 */
#include "zuq/cert_win32.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstring>

#include "platform/wide.h"
#include "zuq/cert_text.h"

namespace zuq {

namespace {

// One decoded structure of crypt32's, freed with LocalFree.
template <typename T>
struct Decoded {
  // Points at the buffer allocated under CRYPT_DECODE_ALLOC_FLAG. It stays null until a decode
  // succeeds, and the destructor releases it with LocalFree.
  T* value = nullptr;
  ~Decoded() {
    if (value) LocalFree(value);
  }
  // With the alloc flag, crypt32 stores a pointer to its own buffer through the output argument,
  // which is why &value is passed there.
  bool decode(LPCSTR type, const BYTE* data, DWORD size) {
    DWORD got = 0;
    return CryptDecodeObjectEx(X509_ASN_ENCODING, type, data, size, CRYPT_DECODE_ALLOC_FLAG,
                               nullptr, &value, &got) != FALSE;
  }
};

std::string nameText(const CERT_NAME_BLOB& blob) {
  Decoded<CERT_NAME_INFO> name;
  // A name that cannot be decoded yields "?", which stays distinct from an empty name.
  if (!name.decode(X509_UNICODE_NAME, blob.pbData, blob.cbData)) return "?";
  std::vector<NameAttribute> attributes;
  // Every attribute of every relative distinguished name is flattened in certificate order. A
  // multi-valued part therefore comes out as separate entries.
  for (DWORD i = 0; i < name.value->cRDN; ++i) {
    const CERT_RDN& rdn = name.value->rgRDN[i];
    for (DWORD j = 0; j < rdn.cRDNAttr; ++j) {
      const CERT_RDN_ATTR& a = rdn.rgRDNAttr[j];
      std::string value;
      // Only string value types are read as wide text. Other types, or a null data pointer, keep
      // the key with an empty value.
      if (IS_CERT_RDN_CHAR_STRING(a.dwValueType) && a.Value.pbData) {
        // The size counts the terminating NUL (Wine's decoder) or not (Windows').
        std::wstring_view w(reinterpret_cast<const wchar_t*>(a.Value.pbData),
                            a.Value.cbData / sizeof(wchar_t));
        while (!w.empty() && w.back() == L'\0') w.remove_suffix(1);
        value = platform::narrow(w);
      }
      // Keys go through NameAttributeKey, so crypt32 names read with the same keys that the
      // OpenSSL path gives.
      attributes.push_back({NameAttributeKey(a.pszObjId ? a.pszObjId : "?"), value});
    }
  }
  return CertificateNameText(attributes);
}

std::string timeText(const FILETIME& t) {
  SYSTEMTIME s{};
  // When the conversion fails, the time reads as "?".
  if (!FileTimeToSystemTime(&t, &s)) return "?";
  return CertificateTimeText(s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute, s.wSecond);
}

// Compares the encoded bytes. The length check comes first, so memcmp compares equal-sized
// buffers.
bool sameCertificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
  return a->cbCertEncoded == b->cbCertEncoded &&
         std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

// Matches names only: the certificate's issuer field against the candidate's subject. Signatures
// are not checked here.
bool issuedBy(PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer) {
  return CertCompareCertificateName(X509_ASN_ENCODING, &cert->pCertInfo->Issuer,
                                    &issuer->pCertInfo->Subject) != FALSE;
}

}  // namespace

CertificateFacts Win32CertificateFacts(PCCERT_CONTEXT cert) {
  const CERT_INFO* info = cert->pCertInfo;
  return {nameText(info->Subject), nameText(info->Issuer), timeText(info->NotBefore),
          timeText(info->NotAfter)};
}

std::vector<PCCERT_CONTEXT> Win32SentChain(PCCERT_CONTEXT leaf) {
  std::vector<PCCERT_CONTEXT> rest;
  // Every store certificate except the leaf is duplicated into rest, because each
  // CertEnumCertificatesInStore step releases the previous context.
  if (leaf->hCertStore) {
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(leaf->hCertStore, nullptr); c;
         c = CertEnumCertificatesInStore(leaf->hCertStore, c)) {
      if (!sameCertificate(c, leaf)) rest.push_back(CertDuplicateCertificateContext(c));
    }
  }
  std::vector<PCCERT_CONTEXT> chain{CertDuplicateCertificateContext(leaf)};
  // Each pass appends the first remaining certificate whose subject matches the last one's issuer.
  // The loop stops when no certificate matches, the pool is empty, or the last certificate issued
  // itself. For example, leaf L with store {stray, root, intermediate} gives L, intermediate,
  // root, and then stray is appended after the loop.
  for (bool found = true; found && !rest.empty();) {
    found = false;
    PCCERT_CONTEXT last = chain.back();
    if (issuedBy(last, last)) break;  // self-signed: the chain ends here
    for (auto it = rest.begin(); it != rest.end(); ++it) {
      if (issuedBy(last, *it)) {
        chain.push_back(*it);
        rest.erase(it);
        found = true;
        break;
      }
    }
  }
  // Certificates that fit nowhere in the chain are kept after it, in enumeration order.
  chain.insert(chain.end(), rest.begin(), rest.end());
  return chain;
}

void Win32AlternativeNames(PCCERT_CONTEXT cert, std::vector<std::string>* dns,
                           std::vector<std::string>* ips) {
  const CERT_INFO* info = cert->pCertInfo;
  // The newer alternative-name identifier is tried first and the older one second. If neither is
  // present, or the value does not decode, both vectors are left untouched.
  PCERT_EXTENSION ext =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (!ext) ext = CertFindExtension(szOID_SUBJECT_ALT_NAME, info->cExtension, info->rgExtension);
  Decoded<CERT_ALT_NAME_INFO> names;
  if (!ext || !names.decode(X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData)) return;
  for (DWORD i = 0; i < names.value->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& e = names.value->rgAltEntry[i];
    if (e.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && e.pwszDNSName) {
      dns->push_back(platform::narrow(e.pwszDNSName));
    } else if (e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
      // Only 4-byte (IPv4) and 16-byte (IPv6) addresses are converted. Entries of any other
      // length, and entries of other kinds, are skipped.
      const DWORD len = e.IPAddress.cbData;
      char buf[INET6_ADDRSTRLEN] = {};
      if ((len == 4 || len == 16) &&
          inet_ntop(len == 4 ? AF_INET : AF_INET6, e.IPAddress.pbData, buf, sizeof buf)) {
        ips->push_back(buf);
      }
    }
  }
}

std::string Win32Sha256Fingerprint(PCCERT_CONTEXT cert) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  // Any failure, here or in the hashing steps, returns an empty string. Each handle that was
  // opened is closed on every path.
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return "";
  }
  // Sized to SHA-256's 32-byte digest, which is the output length given to BCryptFinishHash.
  unsigned char digest[32];
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The steps short-circuit, so a failed step skips the rest and leaves ok false.
  bool ok = BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0)) &&
            BCRYPT_SUCCESS(BCryptHashData(hash, cert->pbCertEncoded, cert->cbCertEncoded, 0)) &&
            BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(alg, 0);
  return ok ? FingerprintText(digest, sizeof digest) : "";
}

Win32CertificateJudgement Win32JudgeServerCertificate(PCCERT_CONTEXT leaf,
                                                      const std::string& serverName) {
  Win32CertificateJudgement j;
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // A null engine means the default trust store. The leaf's own store supplies the server's
  // certificates as intermediates. On failure, judged stays false and error holds GetLastError.
  if (!CertGetCertificateChain(nullptr, leaf, nullptr, leaf->hCertStore, &para, 0, nullptr,
                               &chain) ||
      !chain) {
    j.error = GetLastError();
    return j;
  }
  j.judged = true;
  // ssl keeps only a pointer into name, so the wide string has to live until the policy call is
  // done.
  std::wstring name = platform::widen(serverName);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbStruct = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // If the policy call itself fails, its last error stands in for the policy status.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
    status.dwError = GetLastError();
  }
  j.error = status.dwError;
  // The chain's own status counts as well: the policy reports one fault, and Wine's SSL policy
  // lets a chain pass that ends before any trusted root.
  const DWORD trust = chain->TrustStatus.dwErrorStatus;
  // The trust bits are consulted only when the policy reported nothing, and in this order. An
  // untrusted root outranks a partial chain, which outranks a certificate that is not yet valid or
  // has expired.
  if (j.error == 0) {
    if (trust & CERT_TRUST_IS_UNTRUSTED_ROOT) {
      j.error = static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
    } else if (trust & CERT_TRUST_IS_PARTIAL_CHAIN) {
      j.error = static_cast<DWORD>(CERT_E_CHAINING);
    } else if (trust & CERT_TRUST_IS_NOT_TIME_VALID) {
      j.error = static_cast<DWORD>(CERT_E_EXPIRED);
    }
  }
  // Set from the trust bits even when the policy reported a different error. For example, a name
  // mismatch on a chain to an unknown root still marks the authority as untrusted.
  j.untrustedAuthority =
      (trust & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) != 0 ||
      j.error == static_cast<DWORD>(CERT_E_UNTRUSTEDROOT) ||
      j.error == static_cast<DWORD>(CERT_E_CHAINING);
  // The authority named is the issuer of the last element in the first simple chain, that is, the
  // certificate the chain would have needed next. The counts guard against an empty chain.
  if (j.untrustedAuthority && chain->cChain > 0 && chain->rgpChain[0]->cElement > 0) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    j.authority =
        nameText(simple->rgpElement[simple->cElement - 1]->pCertContext->pCertInfo->Issuer);
  }
  CertFreeCertificateChain(chain);
  return j;
}

}  // namespace zuq
