// Interruption of the program by the user: SIGINT or SIGTERM on POSIX, Ctrl-C or Ctrl-Break on
// Windows. The handler runs once, in signal context on POSIX (or on a thread of the system's
// own on Windows), so it may only do what is async-signal-safe, such as setting an atomic flag.
// A second interruption gets the system's default behaviour and ends the program at once.
#ifndef PLATFORM_INTERRUPT_H_
#define PLATFORM_INTERRUPT_H_

namespace platform {

void onInterrupt(void (*handler)());

}  // namespace platform

#endif  // PLATFORM_INTERRUPT_H_
