// Cancellation of the client's transfers, for a run that is being interrupted: once cancelled,
// every exchange under way ends with an error at its next step and no new one starts.
//
// CancelTransfers only stores to a lock-free atomic flag and calls the waker, so a signal handler
// may call it.
#ifndef ZUQ_CANCEL_H_
#define ZUQ_CANCEL_H_

namespace zuq {

void CancelTransfers();
bool TransfersCancelled();
// Lets exchanges run again (for tests).
void ResumeTransfers();

// Called by CancelTransfers after the flag is set, so that exchanges waiting on the network end
// at once instead of at their next time limit. It must be async-signal-safe; the last one set
// counts, nullptr for none.
void SetCancelWaker(void (*wake)());

// The text a cancelled exchange ends with, after its method and URL.
inline constexpr char kCancelledText[] = "interrupted: the run was cancelled";

}  // namespace zuq

#endif  // ZUQ_CANCEL_H_
