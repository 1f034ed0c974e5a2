#include <signal.h>

#include <atomic>

#include "platform/interrupt.h"

namespace platform {

namespace {
void (*interruptHandler)() = nullptr;
// The first signal that arrived, 0 before any.
std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free, "set in signal context");

void onSignal(int sig) {
  int none = 0;
  received.compare_exchange_strong(none, sig);
  interruptHandler();
}
}  // namespace

void onInterrupt(void (*handler)()) {
  interruptHandler = handler;
  struct sigaction sa = {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a wait under way returns early and the flag is looked at sooner.
  sa.sa_flags = SA_RESETHAND;
  // A closed terminal ends the run like Ctrl-C: what the run made is removed and the log ends
  // with its last line.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

bool interruptReceived() { return received.load() != 0; }

int interruptExitStatus() {
  const int sig = received.load();
  if (sig == 0) return 0;
  return sig == SIGHUP ? 129 : 130;
}

}  // namespace platform
