/*
 * Formats fixed instants, among them one before 1970, a leap day and ones with fractions and a
 * negative offset, and checks each text and that parsing it gives back the same record; then
 * checks that malformed texts fail.
 */
#include "zuq/cp_time.h"

#include <gtest/gtest.h>

namespace zuq {
namespace {

TEST(CpTimeTest, WrittenFormAndBack) {
  const int64_t s = 1700000000;  // 2023-11-14T22:13:20Z
  struct Case {
    cpTime t;
    const char* text;
  };
  const Case cases[] = {
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{s * 1000000000, 0}, "2023-11-14T22:13:20Z"},
      {{s * 1000000000 + 500000000, 0}, "2023-11-14T22:13:20.5Z"},
      {{s * 1000000000 + 123456789, 8 * 3600}, "2023-11-15T06:13:20.123456789+08:00"},
      {{s * 1000000000 + 1000, -(5 * 3600 + 30 * 60)}, "2023-11-14T16:43:20.000001-05:30"},
      {{-1, 0}, "1969-12-31T23:59:59.999999999Z"},
      {{951782400LL * 1000000000, 0}, "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatCpTime(c.t), c.text);
    auto back = parseCpTime(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.err.message();
    EXPECT_EQ(back.value, c.t) << c.text;
  }
  // Each text breaks one rule: it is empty, has a space for T, gives February 29 of a non-leap
  // year, has no offset, has an empty fraction, has hour 24, or has an offset without its colon.
  for (const char* bad :
       {"", "2023-11-14 22:13:20Z", "2023-02-29T00:00:00Z", "2023-11-14T22:13:20",
        "2023-11-14T22:13:20.Z", "2023-11-14T24:00:00Z", "2023-11-14T22:13:20+0800"}) {
    EXPECT_FALSE(parseCpTime(bad).ok()) << bad;
  }
}
}  // namespace
}  // namespace zuq
