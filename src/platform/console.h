// Console output. Everything the tool prints goes through writeConsole, so that the text reaches
// the terminal in one form on every system (UTF-8 bytes here; Unicode to the console on Windows).
#ifndef PLATFORM_CONSOLE_H_
#define PLATFORM_CONSOLE_H_

#include <functional>
#include <string_view>

namespace platform {

// Writes UTF-8 text to standard output at once (no buffering). Write errors are ignored. A write
// that cannot go on (a full pipe nobody reads) is given up once the run is interrupted.
void writeConsole(std::string_view text);

// writeConsole(text) followed by a line feed.
void writeConsoleLine(std::string_view text);

// True when standard error is a terminal (a console window on Windows), where a progress line
// may be shown.
bool stderrIsTerminal();

// Writes UTF-8 text to standard error at once. Write errors are ignored.
void writeStderr(std::string_view text);

// Lets the program run on when the reader of its output goes away (`zuqprobe ... | head`): a
// write to a closed pipe then fails, and is ignored like any other console write error, instead
// of ending the process. Call once at start, before any output.
void keepRunningWhenOutputCloses();

// Opens the null device on each standard stream (input, output, error) that is closed, so that
// no file the program opens later takes its number and receives console text. Call once at
// start, before opening anything.
void openMissingStandardStreams();

// Sends console text to `sink` instead of standard output until it is set back to an empty
// function; returns the previous sink. For tests that look at what the tool prints.
using ConsoleSink = std::function<void(std::string_view)>;
ConsoleSink setConsoleSink(ConsoleSink sink);

}  // namespace platform

#endif  // PLATFORM_CONSOLE_H_
