#include "zuqprobe/duration.h"

namespace zuqprobe {

namespace {

// The fraction of `v` below `scale` (a power of ten) as ".digits" without trailing zeros, or ""
// when it is zero.
std::string fraction(uint64_t v, uint64_t scale) {
  std::string digits;
  for (uint64_t unit = scale / 10; unit > 0; unit /= 10) digits += char('0' + (v / unit) % 10);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits.empty() ? "" : "." + digits;
}

// The whole units of `v` followed by its fraction.
std::string scaled(uint64_t v, uint64_t scale) {
  return std::to_string(v / scale) + fraction(v % scale, scale);
}

}  // namespace

std::string durationText(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  if (ns == 0) return "0";
  // The magnitude as unsigned, so that the most negative interval has one too.
  const uint64_t u = ns < 0 ? uint64_t(0) - uint64_t(ns) : uint64_t(ns);
  const std::string sign = ns < 0 ? "-" : "";

  constexpr uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;
  constexpr uint64_t kMinute = 60 * kSecond, kHour = 60 * kMinute;
  if (u < kMicro) return sign + std::to_string(u) + "ns";
  if (u < kMilli) return sign + scaled(u, kMicro) + "µs";
  if (u < kSecond) return sign + scaled(u, kMilli) + "ms";

  std::string text = sign;
  if (u >= kHour) text += std::to_string(u / kHour) + "h";
  if (u >= kMinute) text += std::to_string(u % kHour / kMinute) + "m";
  return text + scaled(u % kMinute, kSecond) + "s";
}

zuq::Result<std::string> FileSize(zuqprobeinterface::IFileSystem& ifilesystem, zuq::File& file,
                                  int64_t num) {
  zuq::Result<zuq::FileInfo> info = ifilesystem.FileRecordStat(file);
  if (!info.ok()) return {"", info.err};
  const int64_t n = info.value.size * num;
  if (n >= 1024) return {std::to_string(n / 1024) + "KB", {}};
  return {std::to_string(n) + "B", {}};
}

}  // namespace zuqprobe
