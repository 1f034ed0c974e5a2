#include <windows.h>

#include <atomic>

#include "platform/interrupt.h"

namespace platform {

namespace {
void (*interruptHandler)() = nullptr;
// The first event that arrived, plus one (CTRL_C_EVENT is 0); 0 before any.
std::atomic<DWORD> received{0};

bool hangup(DWORD event) {
  return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI onCtrl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !hangup(event)) return FALSE;
  DWORD none = 0;
  if (!received.compare_exchange_strong(none, event + 1)) {
    return FALSE;  // the second time: the default, which ends us
  }
  interruptHandler();
  if (hangup(event)) {
    // The system ends the process as soon as this returns (or after its grace of a few
    // seconds): hold on, so that the main thread removes what the run made and closes the log.
    Sleep(INFINITE);
  }
  return TRUE;
}
}  // namespace

void onInterrupt(void (*handler)()) {
  interruptHandler = handler;
  SetConsoleCtrlHandler(onCtrl, TRUE);
}

bool interruptReceived() { return received.load() != 0; }

int interruptExitStatus() {
  const DWORD r = received.load();
  if (r == 0) return 0;
  return hangup(r - 1) ? 129 : 130;
}

}  // namespace platform
