// The local wall clock, broken into calendar fields.
#ifndef PLATFORM_CLOCK_H_
#define PLATFORM_CLOCK_H_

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

}  // namespace platform

#endif  // PLATFORM_CLOCK_H_
