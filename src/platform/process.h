// Running a system command as a child process: no shell, no standard input, standard output
// captured. Also the table that turns the tool's command names into this system's commands.
#ifndef PLATFORM_PROCESS_H_
#define PLATFORM_PROCESS_H_

#include <string>
#include <vector>

namespace platform {

inline constexpr char kInterruptedCommandText[] = "interrupted: the run was cancelled";

struct CommandResult {
  bool started = false;   // false when the program was not found or could not be executed
  int exitStatus = -1;    // the exit status when the program ended normally, else -1
  std::string output;     // everything it wrote to standard output (and standard error if merged)
  std::string errorText;  // "" on exit status 0; otherwise why it failed, readable on its own
};

// Runs `name` with `args` and waits for it to end, with no time limit. A name without "/" is
// looked up in the directories of PATH; the arguments reach the program unchanged. Standard
// input is /dev/null (or the system's empty device); standard error is merged into the captured
// output when `captureStderr` is set and discarded otherwise. Error texts:
//   exec: "NAME": executable file not found in $PATH   (not started)
//   fork/exec PATH: <reason>                           (not started)
//   exit status N                                      (ran, non-zero exit)
//   signal: <name>                                     (ran, killed by a signal)
//   interrupted: the run was cancelled                 (ran, ended early by an interruption)
// Once the run is interrupted (interruptReceived()) the command is ended at once, with whatever
// it started, and its output so far is returned. Call from one thread at a time.
CommandResult runCommand(const std::string& name, const std::vector<std::string>& args,
                         bool captureStderr);

struct Command {
  std::string name;
  std::vector<std::string> args;
};

// The command this system runs for one of the tool's network commands (Windows names):
// "ping HOST" sends four echoes and stops, "tracert" becomes this system's route tracer, any
// other command runs as given.
Command nativeCommand(const std::string& name, const std::vector<std::string>& args);

}  // namespace platform

#endif  // PLATFORM_PROCESS_H_
