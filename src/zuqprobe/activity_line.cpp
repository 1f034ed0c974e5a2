/*
 * Draws the activity text at once from show() and then from a background thread that the first
 * show() starts, every tick until destruction. All state is guarded by mu_: what_ says what to
 * draw, since_ when it began, width_ what clear() must back over, and stop_ when the thread ends.
 */
#include "zuqprobe/activity_line.h"

#include <memory>

#include "platform/console.h"
#include "zuqprobe/progress.h"

namespace zuqprobe {

namespace {

// Room behind "正在进行网络检测......" (22 columns) on an 80-column terminal.
constexpr size_t kMaxWhat = 48;

}  // namespace

ActivityLine::ActivityLine(Sink sink, std::chrono::milliseconds tick)
    : sink_(std::move(sink)), tick_(tick) {}

ActivityLine::~ActivityLine() {
  clear();
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string ActivityLine::text(const std::string& what, std::chrono::seconds elapsed) {
  std::string shown;
  for (char c : what) {
    // The cut happens only once a 49th byte arrives: the last three of 48 become "...", so 100 'x'
    // give 45 'x' and "...".
    if (shown.size() == kMaxWhat) {
      shown.replace(kMaxWhat - 3, 3, "...");
      break;
    }
    // Each byte outside 0x20–0x7e becomes "?", including every byte of a multi-byte character.
    shown += c >= 0x20 && c < 0x7f ? c : '?';
  }
  return " " + shown + " " + std::to_string(elapsed.count()) + "s";
}

void ActivityLine::show(const std::string& what) {
  std::lock_guard<std::mutex> lock(mu_);
  // An empty text becomes " " because an empty what_ means nothing is shown.
  what_ = what.empty() ? " " : what;
  since_ = std::chrono::steady_clock::now();
  draw(text(what_, std::chrono::seconds(0)));
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  wake_.notify_all();
}

void ActivityLine::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  what_.clear();
  if (width_ == 0) return;
  // Backs over width_ columns, blanks them, and backs again, leaving the cursor where the text
  // began.
  sink_(std::string(width_, '\b') + std::string(width_, ' ') + std::string(width_, '\b'));
  width_ = 0;
}

void ActivityLine::run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    wake_.wait_for(lock, tick_);
    if (stop_ || what_.empty()) continue;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since_);
    draw(text(what_, elapsed));
  }
}

void ActivityLine::draw(const std::string& line) { sink_(redrawnLine(width_, line)); }

void showActivity(const Run& run, const std::string& what) {
  if (run.activity) run.activity->show(what);
}

void clearActivity(const Run& run) {
  if (run.activity) run.activity->clear();
}

}  // namespace zuqprobe
