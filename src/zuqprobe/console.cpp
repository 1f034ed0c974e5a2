/*
 * Sends console text to the platform's standard-output writers and gives every caller one
 * function-static program console.
 */
#include "zuqprobe/console.h"

#include "platform/console.h"

namespace zuqprobe {

void ProgramConsole::write(std::string_view text) { platform::writeConsole(text); }

void ProgramConsole::writeLine(std::string_view text) { platform::writeConsoleLine(text); }

Console& programConsole() {
  static ProgramConsole console;
  return console;
}

}  // namespace zuqprobe
