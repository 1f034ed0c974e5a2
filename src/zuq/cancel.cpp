#include "zuq/cancel.h"

#include <atomic>

namespace zuq {

namespace {
std::atomic<bool> cancelled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the flag");
}  // namespace

void CancelTransfers() { cancelled.store(true, std::memory_order_relaxed); }
bool TransfersCancelled() { return cancelled.load(std::memory_order_relaxed); }
void ResumeTransfers() { cancelled.store(false, std::memory_order_relaxed); }

}  // namespace zuq
