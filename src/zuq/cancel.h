// Cancellation of the client's transfers, for a run that is being interrupted: once cancelled,
// every exchange under way ends with an error at its next step and no new one starts.
//
// CancelTransfers only stores to a lock-free atomic flag, so a signal handler may call it.
#ifndef ZUQ_CANCEL_H_
#define ZUQ_CANCEL_H_

namespace zuq {

void CancelTransfers();
bool TransfersCancelled();
// Lets exchanges run again (for tests).
void ResumeTransfers();

// The text a cancelled exchange ends with, after its method and URL.
inline constexpr char kCancelledText[] = "interrupted: the run was cancelled";

}  // namespace zuq

#endif  // ZUQ_CANCEL_H_
