// The local wall clock, broken into calendar fields, and the local zone's offset from UTC.
#ifndef PLATFORM_CLOCK_H_
#define PLATFORM_CLOCK_H_

#include <cstdint>

namespace platform {

struct LocalTime {
  int year = 0;    // four digits
  int month = 0;   // 1-12
  int day = 0;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
  int second = 0;  // 0-60
};

// The current local date and time in the system's time zone. Safe from several threads.
LocalTime localNow();

// The local zone's offset from UTC, in seconds, at the given second since the epoch, as the
// system's time-zone rules give it; 0 when they cannot tell. Safe from several threads.
int32_t localZoneOffset(int64_t unixSeconds);

}  // namespace platform

#endif  // PLATFORM_CLOCK_H_
