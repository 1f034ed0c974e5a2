/*
 * Reads the calling process's peak resident set size from getrusage.
 */
#include <sys/resource.h>

#include "support/peak_memory.h"

namespace zuq {

long peakMemoryKiB() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace zuq
