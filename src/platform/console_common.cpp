/*
 * Routes console writes to the test sink when set, otherwise to the system writer.
 */
#include <string>
#include <utility>

#include "platform/console.h"

namespace platform {

void writeConsoleBytes(std::string_view text);  // the system's own output, console_<system>.cpp

namespace {
ConsoleSink& sink() {
  // Function-local, so it exists before any first write.
  static ConsoleSink s;
  return s;
}
}  // namespace

void writeConsole(std::string_view text) {
  if (sink()) {
    sink()(text);
    return;
  }
  writeConsoleBytes(text);
}

void writeConsoleLine(std::string_view text) {
  // One write, so a sink gets text and line feed together.
  std::string line(text);
  line += '\n';
  writeConsole(line);
}

ConsoleSink setConsoleSink(ConsoleSink s) { return std::exchange(sink(), std::move(s)); }

}  // namespace platform
