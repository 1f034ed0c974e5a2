/*
 * Formats certificate facts the same way for every TLS library. Names are reversed so the most
 * specific part comes first, object identifiers are mapped to short keys by searching a table,
 * times are zero-padded, and digests are written as upper-case hex pairs.
 */
#include "zuq/cert_text.h"

#include <cstdio>

namespace zuq {

std::string CertificateNameText(const std::vector<NameAttribute>& inCertificateOrder) {
  std::string out;
  // Walks backwards, so the certificate order {C=DE, O=Acme, CN=host} becomes "CN=host, O=Acme,
  // C=DE".
  for (auto a = inCertificateOrder.rbegin(); a != inCertificateOrder.rend(); ++a) {
    if (!out.empty()) out += ", ";
    out += a->key + "=" + a->value;
  }
  return out;
}

std::string NameAttributeKey(std::string_view oid) {
  static constexpr std::string_view kKeys[][2] = {
      {"2.5.4.3", "CN"},
      {"2.5.4.4", "SN"},
      {"2.5.4.5", "serialNumber"},
      {"2.5.4.6", "C"},
      {"2.5.4.7", "L"},
      {"2.5.4.8", "ST"},
      {"2.5.4.9", "street"},
      {"2.5.4.10", "O"},
      {"2.5.4.11", "OU"},
      {"2.5.4.12", "title"},
      {"2.5.4.42", "GN"},
      {"2.5.4.97", "organizationIdentifier"},
      {"1.2.840.113549.1.9.1", "emailAddress"},
      {"0.9.2342.19200300.100.1.1", "UID"},
      {"0.9.2342.19200300.100.1.25", "DC"},
      {"1.3.6.1.4.1.311.60.2.1.3", "jurisdictionC"},
      {"2.5.4.15", "businessCategory"},
  };
  // A linear search over the 17 pairs. An identifier that is not in the table comes back
  // unchanged, so "1.2.3.4.5" stays "1.2.3.4.5".
  for (const auto& [id, key] : kKeys) {
    if (id == oid) return std::string(key);
  }
  return std::string(oid);
}

std::string CertificateTimeText(int year, int month, int day, int hour, int minute, int second) {
  char buf[48];
  // Years under 1000 are padded to four digits, so 950 gives "0950". Text longer than the 48-byte
  // buffer is cut off by snprintf at the buffer's end.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d UTC", year, month, day, hour,
                minute, second);
  return buf;
}

std::string FingerprintText(const unsigned char* bytes, size_t n) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ':';
    // The high nibble is written first, then the low one, so the byte 0xA0 gives "A0". An n of
    // zero gives an empty string.
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace zuq
