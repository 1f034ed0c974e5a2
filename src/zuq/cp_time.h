// The time stamps of a checkpoint file: an instant to the nanosecond with the zone offset it is
// shown in, and its RFC 3339 text. Plain functions of their arguments (localCpTime also reads the
// local zone), safe from any thread.
#ifndef ZUQ_CP_TIME_H_
#define ZUQ_CP_TIME_H_

#include <cstdint>
#include <string>

#include "zuq/error.h"

namespace zuq {

// An instant to the nanosecond and the zone offset it is shown in.
struct cpTime {
  int64_t unixNano = 0;
  int32_t offsetSeconds = 0;

  bool operator==(const cpTime&) const = default;
};

// The instant in the local zone (offset in whole minutes, as written).
cpTime localCpTime(int64_t unixNano);
// RFC 3339 with up to nine fraction digits (trailing zeros dropped, none when zero) and the zone
// offset, Z for a zero offset.
std::string formatCpTime(const cpTime& t);
// Reads the form formatCpTime writes (any fraction of 1 to 9 digits, any offset below 24 h).
Result<cpTime> parseCpTime(const std::string& text);

}  // namespace zuq

#endif  // ZUQ_CP_TIME_H_
