// The size and time texts of a transfer, which the probes leave in FILESIZE and FILETIME for the
// result report: durationText for the time a transfer took, FileSize for how much it moved.
#ifndef ZUQPROBE_DURATION_H_
#define ZUQPROBE_DURATION_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "zuq/error.h"
#include "zuq/io.h"
#include "zuqprobeinterface/filesystem.h"

namespace zuqprobe {

// The interval as text: "0"; below 1µs whole nanoseconds ("999ns"); below 1ms microseconds with
// up to 3 decimals ("1.5µs"); below 1s milliseconds with up to 6 decimals ("2.25ms"); from 1s on
// hours, minutes and seconds with up to 9 decimals ("1h2m3.5s", "2m0.25s", "1m0s"). Trailing
// zeros of the decimals are dropped, the point with them. A negative interval gets a "-".
std::string durationText(std::chrono::nanoseconds d);

// The size of the open file `file` times `num`, read through the seam's FileRecordStat: the
// whole number of KiB followed by "KB" from 1024 bytes on ("1KB" for 1024 to 2047), else the
// bytes followed by "B". On failure an empty text and the seam's error.
zuq::Result<std::string> FileSize(zuqprobeinterface::IFileSystem& ifilesystem, zuq::File& file,
                                  int64_t num);

// What FILESIZE holds when FileSize failed.
inline constexpr char kUnknownFileSize[] = "XX kb";

}  // namespace zuqprobe

#endif  // ZUQPROBE_DURATION_H_
