// Interruption of the program by the user or the system: SIGINT, SIGTERM or SIGHUP (the terminal
// went away) on POSIX; Ctrl-C, Ctrl-Break, the console window closed, logoff or shutdown on
// Windows. The handler runs once, in signal context on POSIX (or on a thread of the system's own
// on Windows), so it may only do what is async-signal-safe, such as setting an atomic flag.
// A second interruption gets the system's default behaviour and ends the program at once.
//
// What waits on something outside the program (a child process, a console write) asks
// interruptReceived() and gives up once it is set.
#ifndef PLATFORM_INTERRUPT_H_
#define PLATFORM_INTERRUPT_H_

namespace platform {

void onInterrupt(void (*handler)());

// Whether an interruption has arrived. Safe from any thread and from signal context.
bool interruptReceived();

// The exit status of a run that an interruption ended: 129 when the terminal or console went away
// (SIGHUP, the window closed, logoff, shutdown), 130 for any other interruption; 0 when none
// arrived.
int interruptExitStatus();

}  // namespace platform

#endif  // PLATFORM_INTERRUPT_H_
