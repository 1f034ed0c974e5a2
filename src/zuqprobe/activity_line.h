// What the network stage is doing, on a terminal's standard error: the command that runs and how
// long it has run (" ping 127.0.0.1 3s"), redrawn every second behind the stage's "......" and
// erased before the stage's mark, so the screen ends as it would without it. A ping of a host
// that does not answer, or a route trace, can take a minute and more; this says the run is not
// stuck. Standard output and the log never see it; a redirected standard error gets nothing.
//
// The text is ASCII (anything else shown as "?") and short, so that backspaces move exactly over
// it on every terminal and it never wraps.
#ifndef ZUQPROBE_ACTIVITY_LINE_H_
#define ZUQPROBE_ACTIVITY_LINE_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "zuqprobe/run.h"

namespace zuqprobe {

class ActivityLine {
 public:
  using Sink = std::function<void(std::string_view)>;

  // Draws through `sink`, once at each show() and then every `tick` from a thread of its own.
  ActivityLine(Sink sink, std::chrono::milliseconds tick);
  ~ActivityLine();  // clear()
  ActivityLine(const ActivityLine&) = delete;
  ActivityLine& operator=(const ActivityLine&) = delete;

  // Shows `what`, its elapsed time starting now, in place of what was shown.
  void show(const std::string& what);
  // Erases the line and stops redrawing until the next show().
  void clear();

  // " what 12s": `what` made ASCII and cut to a width that fits behind the stage's text.
  static std::string text(const std::string& what, std::chrono::seconds elapsed);

 private:
  void run();
  void draw(const std::string& line);  // with mu_ held

  const Sink sink_;
  const std::chrono::milliseconds tick_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::thread thread_;
  bool stop_ = false;
  std::string what_;  // empty: nothing shown
  std::chrono::steady_clock::time_point since_;
  size_t width_ = 0;  // columns on the screen now
};

// The run's line on standard error (its ActivityLine, which the driver makes when standard error
// is a terminal); both do nothing for a run without one. printStepMark erases it before every
// mark.
void showActivity(const Run& run, const std::string& what);
void clearActivity(const Run& run);

}  // namespace zuqprobe

#endif  // ZUQPROBE_ACTIVITY_LINE_H_
