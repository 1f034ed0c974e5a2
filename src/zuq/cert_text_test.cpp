/*
 * Checks the shared certificate wording: the order of name parts and their keys, time fields
 * padded to width, and fingerprints as hex pairs.
 */
#include "zuq/cert_text.h"

#include <gtest/gtest.h>

namespace zuq {
namespace {

TEST(CertificateNameText, MostSpecificFirstWithTheKeysOpenSslUses) {
  // As a certificate encodes a name: country first, common name last.
  std::vector<NameAttribute> name;
  // The list includes 1.2.3.4.5, which has no short key, to show that an unknown identifier keeps
  // its dotted form and its place in the order.
  for (const char* oid : {"2.5.4.6", "2.5.4.8", "2.5.4.10", "2.5.4.11", "1.2.840.113549.1.9.1",
                          "1.2.3.4.5", "2.5.4.3"}) {
    name.push_back({NameAttributeKey(oid), std::string("v") + oid});
  }
  EXPECT_EQ(CertificateNameText(name),
            "CN=v2.5.4.3, 1.2.3.4.5=v1.2.3.4.5, emailAddress=v1.2.840.113549.1.9.1, "
            "OU=v2.5.4.11, O=v2.5.4.10, ST=v2.5.4.8, C=v2.5.4.6");
  EXPECT_EQ(CertificateNameText({}), "");
}

TEST(CertificateTimeText, FieldsPaddedToTheirWidth) {
  EXPECT_EQ(CertificateTimeText(2026, 12, 15, 21, 59, 6), "2026-12-15 21:59:06 UTC");
  // Year 950 checks that the year is padded to four digits, just as the other fields are padded to
  // two.
  EXPECT_EQ(CertificateTimeText(950, 1, 2, 3, 4, 5), "0950-01-02 03:04:05 UTC");
}

TEST(FingerprintText, UpperCaseHexPairsJoinedByColons) {
  const unsigned char bytes[] = {0x00, 0x0F, 0xA0, 0xFF};
  EXPECT_EQ(FingerprintText(bytes, sizeof bytes), "00:0F:A0:FF");
  EXPECT_EQ(FingerprintText(bytes, 0), "");
}

}  // namespace
}  // namespace zuq
