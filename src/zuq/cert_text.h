// How a certificate's facts read, the same whichever TLS library handed them over: names as
// "CN=..., O=..." with the most specific part first (as certificate viewers show them), times as
// "2026-12-15 21:59:06 UTC", fingerprints as upper-case hex pairs joined by ":".
#ifndef ZUQ_CERT_TEXT_H_
#define ZUQ_CERT_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zuq {

// One attribute of a distinguished name: its short key ("CN", "O", ...) and its value.
struct NameAttribute {
  std::string key;
  std::string value;
};

// The name whose attributes are given in the certificate's order (the least specific first).
std::string CertificateNameText(const std::vector<NameAttribute>& inCertificateOrder);

// The short key of an attribute type given as a dotted object identifier ("2.5.4.3" -> "CN"),
// as OpenSSL names it; the identifier itself for one without a short key.
std::string NameAttributeKey(std::string_view oid);

// A UTC time from its calendar fields (month and day from 1).
std::string CertificateTimeText(int year, int month, int day, int hour, int minute, int second);

// "AB:01:..." of a digest's bytes.
std::string FingerprintText(const unsigned char* bytes, size_t n);

}  // namespace zuq

#endif  // ZUQ_CERT_TEXT_H_
