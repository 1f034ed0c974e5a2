#include <windows.h>

#include <atomic>

#include "platform/interrupt.h"

namespace platform {

namespace {
void (*interruptHandler)() = nullptr;
std::atomic<bool> interrupted{false};

BOOL WINAPI onCtrl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (interrupted.exchange(true)) return FALSE;  // the second time: the default, which ends us
  interruptHandler();
  return TRUE;
}
}  // namespace

void onInterrupt(void (*handler)()) {
  interruptHandler = handler;
  SetConsoleCtrlHandler(onCtrl, TRUE);
}

}  // namespace platform
