/*
 * Tests the HTTP date functions: fixed instants, including the epoch and a leap day, format to
 * known texts; texts parse to their second counts; formatting then parsing returns the same
 * second; malformed or out-of-range texts parse to nothing.
 */
#include "zuq/http_date.h"

#include <gtest/gtest.h>

namespace zuq {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(HttpDate, Rfc1123InGmt) {
  using namespace std::chrono;
  EXPECT_EQ(httpDate(system_clock::time_point(seconds(0))), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(httpDate(system_clock::time_point(seconds(1136214245))),
            "Mon, 02 Jan 2006 15:04:05 GMT");
  // The 999 ms are dropped, not rounded up to the next second.
  EXPECT_EQ(httpDate(system_clock::time_point(seconds(951782400) + milliseconds(999))),
            "Tue, 29 Feb 2000 00:00:00 GMT");
}

TEST(HttpDate, ReadBack) {
  const std::optional<system_clock::time_point> noon =
      parseHttpDate("Tue, 15 Dec 2026 16:41:47 GMT");
  ASSERT_TRUE(noon.has_value());
  EXPECT_EQ(noon->time_since_epoch(), seconds(1797352907));
  const std::optional<system_clock::time_point> leap =
      parseHttpDate("Thu, 29 Feb 2024 00:00:00 GMT");
  ASSERT_TRUE(leap.has_value());
  EXPECT_EQ(leap->time_since_epoch(), seconds(1709164800));
  // What httpDate writes reads back as the same second.
  for (int64_t t : {0LL, 951782400LL, 1136214245LL, 4102444799LL}) {
    EXPECT_EQ(parseHttpDate(httpDate(system_clock::time_point(seconds(t)))),
              system_clock::time_point(seconds(t)))
        << t;
  }
  // One bad text each: empty, no date, unknown month, no time, 30 February, hour 24.
  for (const char* bad : {"", "yesterday", "Tue, 15 Foo 2026 16:41:47 GMT", "Tue, 15 Dec 2026",
                          "Thu, 30 Feb 2023 00:00:00 GMT", "Tue, 15 Dec 2026 24:00:00 GMT"}) {
    EXPECT_FALSE(parseHttpDate(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zuq
