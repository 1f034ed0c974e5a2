#include <signal.h>

#include "platform/interrupt.h"

namespace platform {

namespace {
void (*interruptHandler)() = nullptr;

void onSignal(int) { interruptHandler(); }
}  // namespace

void onInterrupt(void (*handler)()) {
  interruptHandler = handler;
  struct sigaction sa = {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a wait under way returns early and the flag is looked at sooner.
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace platform
