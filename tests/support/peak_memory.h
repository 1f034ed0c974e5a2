// The process's peak memory, for tests that bound what a transfer holds.
#ifndef SUPPORT_PEAK_MEMORY_H_
#define SUPPORT_PEAK_MEMORY_H_

namespace zuq {

// The process's peak resident memory so far in KiB (the peak resident set size on POSIX, the
// peak working set on Windows).
long peakMemoryKiB();

}  // namespace zuq

#endif  // SUPPORT_PEAK_MEMORY_H_
