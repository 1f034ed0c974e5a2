#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "platform/console.h"
#include "platform/interrupt.h"

namespace platform {

void keepRunningWhenOutputCloses() { signal(SIGPIPE, SIG_IGN); }

void openMissingStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is this one: the ones below it are open.
    int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

namespace {

// How long a console write waits for room before it looks again whether the run was
// interrupted.
constexpr int kWaitSliceMs = 100;

void writeAll(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    // A full pipe (a reader that stopped reading) blocks a write for good; wait for room in
    // slices instead, so that an interruption is not kept waiting behind the console.
    pollfd pfd{fd, POLLOUT, 0};
    int ready = poll(&pfd, 1, interruptReceived() ? 0 : kWaitSliceMs);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) {
      if (interruptReceived()) return;
      continue;
    }
    if (pfd.revents & (POLLERR | POLLNVAL)) return;  // a closed console is not our failure
    // With room reported, a pipe takes up to PIPE_BUF bytes without blocking.
    ssize_t n = write(fd, p, std::min<size_t>(left, PIPE_BUF));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed or full console is not the program's failure
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void writeConsoleBytes(std::string_view text) { writeAll(STDOUT_FILENO, text); }

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void writeStderr(std::string_view text) { writeAll(STDERR_FILENO, text); }

}  // namespace platform
