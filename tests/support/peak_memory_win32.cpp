/*
 * Reports the process's peak working set from GetProcessMemoryInfo, converted from bytes to KiB.
 */
#include <windows.h>
// clang-format off
#include <psapi.h>
// clang-format on

#include "support/peak_memory.h"

namespace zuq {

long peakMemoryKiB() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  // A failed query reports 0.
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

}  // namespace zuq
