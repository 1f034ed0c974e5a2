
/*
 * Reads the local clock and the zone offset at a given instant through the Win32 time calls.
 */
#include <windows.h>

#include "platform/clock.h"

namespace platform {

LocalTime localNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  return t;
}

int32_t localZoneOffset(int64_t unixSeconds) {
  // Local time minus UTC at that instant.
  ULARGE_INTEGER ticks;
  // FILETIME counts 100-nanosecond ticks since 1601, which lies 11644473600 seconds before 1970,
  // so second 0 becomes 116444736000000000 ticks.
  ticks.QuadPart = static_cast<uint64_t>((unixSeconds + 11644473600LL) * 10000000LL);
  FILETIME utc{ticks.LowPart, ticks.HighPart};
  SYSTEMTIME utcSt, localSt;
  if (!FileTimeToSystemTime(&utc, &utcSt) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utcSt, &localSt)) {
    // Any failed conversion reports offset 0.
    return 0;
  }
  FILETIME local;
  if (!SystemTimeToFileTime(&localSt, &local)) return 0;
  ULARGE_INTEGER l{{local.dwLowDateTime, local.dwHighDateTime}};
  // The local-minus-UTC tick difference divided by 10^7 gives seconds; UTC+8 yields 28800.
  return static_cast<int32_t>(
      (static_cast<int64_t>(l.QuadPart) - static_cast<int64_t>(ticks.QuadPart)) / 10000000LL);
}

}  // namespace platform
