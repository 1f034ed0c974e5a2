#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/errno_text.h"
#include "platform/interrupt.h"
#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program a name stands for, searched like execvp does: an empty PATH entry means the
// current directory; an unset PATH means the system's default directories. "" when not found.
std::string lookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : "";
  const char* env = getenv("PATH");
  std::string path = env ? env : "/bin:/usr/bin";
  size_t start = 0;
  while (true) {
    size_t end = path.find(':', start);
    std::string dir =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// How long a wait on the child lasts before it looks again whether the run was interrupted.
constexpr int kWaitSliceMs = 100;

// Reads the child's output to its end, so that a child with more output than the pipe holds
// finishes. False when the run was interrupted first.
bool readToEnd(int fd, std::string& out) {
  char buf[16384];
  while (true) {
    if (interruptReceived()) return false;
    pollfd pfd{fd, POLLIN, 0};
    int ready = poll(&pfd, 1, kWaitSliceMs);
    if (ready < 0 && errno != EINTR) return true;
    if (ready <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return true;
    }
  }
}

}  // namespace

CommandResult runCommand(const std::string& name, const std::vector<std::string>& args,
                         bool captureStderr) {
  CommandResult result;
  std::string program = name.empty() ? "" : lookPath(name);
  if (program.empty()) {
    result.errorText = "exec: \"" + name + "\": executable file not found in $PATH";
    return result;
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.errorText = "fork/exec " + program + ": " + errnoText(errno);
    return result;
  }
  int readEnd = fds[0], writeEnd = fds[1];

  FileActions actions;
  posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions.fa, writeEnd, 1);
  if (captureStderr) {
    posix_spawn_file_actions_adddup2(&actions.fa, writeEnd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions.fa, 2, "/dev/null", O_WRONLY, 0);
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // The child gets the three standard streams only, never an open log or upload file.
  posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);
#endif

  // The child starts with default signal handling and no blocked signals, whatever this
  // process (or a library in it) has set.
  SpawnAttr attr;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigmask(&attr.attr, &none);
  posix_spawnattr_setsigdefault(&attr.attr, &defaults);
  // A group of its own, so that an interruption ends the command with whatever it started.
  posix_spawnattr_setpgroup(&attr.attr, 0);
  posix_spawnattr_setflags(&attr.attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions.fa, &attr.attr, argv.data(), environ);
  closeFd(writeEnd);
  if (rc != 0) {
    closeFd(readEnd);
    result.errorText = "fork/exec " + program + ": " + errnoText(rc);
    return result;
  }
  result.started = true;

  bool finished = readToEnd(readEnd, result.output);
  closeFd(readEnd);
  if (!finished) kill(-pid, SIGKILL);  // the run is ending; it does not wait for the command

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result.errorText = "wait: " + errnoText(errno);
      return result;
    }
    // A command that closed its output and runs on is ended too.
    if (interruptReceived() && finished) {
      finished = false;
      kill(-pid, SIGKILL);
    }
  }
  if (!finished) {
    result.errorText = kInterruptedCommandText;
  } else if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
    if (result.exitStatus != 0)
      result.errorText = "exit status " + std::to_string(result.exitStatus);
  } else if (WIFSIGNALED(status)) {
    result.errorText = std::string("signal: ") + strsignal(WTERMSIG(status));
  }
  return result;
}

Command nativeCommand(const std::string& name, const std::vector<std::string>& args) {
  Command cmd{name, args};
  if (name == "ping") {
    // Windows ping sends four echoes and stops; this system's ping would never stop.
    cmd.args.insert(cmd.args.begin(), {"-c", "4"});
  } else if (name == "tracert") {
    cmd.name = "traceroute";
  }
  return cmd;
}

}  // namespace platform
