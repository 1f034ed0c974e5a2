// Where a run's console text goes. The program's console is standard output (platform/console:
// UTF-8 here, Unicode to the console window on Windows); a test puts one in the run that keeps
// the text instead. Main thread only.
#ifndef ZUQPROBE_CONSOLE_H_
#define ZUQPROBE_CONSOLE_H_

#include <string_view>

namespace zuqprobe {

class Console {
 public:
  virtual ~Console() = default;
  // Writes `text` at once, with no line end added.
  virtual void write(std::string_view text) = 0;
  // Writes `text` followed by a line feed.
  virtual void writeLine(std::string_view text) = 0;
};

// Standard output, through platform::writeConsole and writeConsoleLine. Holds nothing, so any
// number of them are the same console.
class ProgramConsole final : public Console {
 public:
  void write(std::string_view text) override;
  void writeLine(std::string_view text) override;
};

// The console of a run made from a log alone, and of the steps that come before a run.
Console& programConsole();

}  // namespace zuqprobe

#endif  // ZUQPROBE_CONSOLE_H_
