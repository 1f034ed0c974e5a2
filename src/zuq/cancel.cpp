/*
 * Holds one process-wide cancel flag and one waker function, both lock-free atomics, so that a
 * signal handler may store and read them.
 */
#include "zuq/cancel.h"

#include <atomic>

namespace zuq {

namespace {
std::atomic<bool> cancelled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the flag");
std::atomic<void (*)()> waker{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free, "a signal handler reads the waker");
}  // namespace

void CancelTransfers() {
  // The flag is stored before the waker runs, so any exchange the waker rouses already sees it
  // set.
  cancelled.store(true, std::memory_order_seq_cst);
  if (void (*wake)() = waker.load()) wake();
}
bool TransfersCancelled() { return cancelled.load(std::memory_order_relaxed); }
void ResumeTransfers() { cancelled.store(false, std::memory_order_relaxed); }
void SetCancelWaker(void (*wake)()) { waker.store(wake); }

}  // namespace zuq
