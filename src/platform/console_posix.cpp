#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <string_view>

#include "platform/console.h"

namespace platform {

void keepRunningWhenOutputCloses() { signal(SIGPIPE, SIG_IGN); }

namespace {

void writeAll(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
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
