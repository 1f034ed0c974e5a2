/*
 * Reads the local clock and zone offset through localtime_r, which fills a caller's struct instead
 * of shared static state.
 */
#include <time.h>

#include "platform/clock.h"

namespace platform {

LocalTime localNow() {
  time_t now = time(nullptr);
  struct tm tm;
  LocalTime t;
  // On failure every field stays zero.
  if (localtime_r(&now, &tm) == nullptr) return t;
  // The tm struct counts years from 1900 and months from 0.
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  return t;
}

int32_t localZoneOffset(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

}  // namespace platform
