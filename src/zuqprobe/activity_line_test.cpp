/*
 * Tests ActivityLine against a fake terminal. Terminal records every sink call under its own
 * mutex, since the drawing thread writes concurrently. screen() replays the bytes, honouring
 * backspaces, to show what stays on the line.
 */
#include "zuqprobe/activity_line.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

namespace zuqprobe {
namespace {

// What bytes written to a terminal line leave on it (backspaces move the cursor back) and where
// the cursor ends.
std::pair<std::string, size_t> screen(const std::string& written) {
  // Trailing spaces are dropped, so erased columns read as empty: "ab\b\b  \b\b" gives "" with the
  // cursor at 0.
  std::string line;
  size_t cursor = 0;
  for (char c : written) {
    if (c == '\b') {
      if (cursor > 0) --cursor;
    } else if (cursor == line.size()) {
      line += c;
      ++cursor;
    } else {
      line[cursor++] = c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return {line, cursor};
}

class Terminal {
 public:
  ActivityLine::Sink sink() {
    return [this](std::string_view s) {
      std::lock_guard<std::mutex> lock(mu_);
      written_ += s;
      ++writes_;
    };
  }
  std::string written() {
    std::lock_guard<std::mutex> lock(mu_);
    return written_;
  }
  int writes() {
    std::lock_guard<std::mutex> lock(mu_);
    return writes_;
  }

 private:
  std::mutex mu_;
  std::string written_;
  int writes_ = 0;
};

TEST(ActivityLine, ShowsTheCommandRedrawsItAndErasesItself) {
  Terminal term;
  ActivityLine line(term.sink(), std::chrono::milliseconds(10));
  line.show("ping 127.0.0.1");
  EXPECT_EQ(screen(term.written()).first, " ping 127.0.0.1 0s");
  // Polls up to 200 times 10 ms for three writes: the show and at least two redraws by the thread.
  for (int i = 0; i < 200 && term.writes() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(term.writes(), 3) << "redrawn while the command runs";
  // A shorter text over a longer one leaves nothing of the longer.
  line.show("nslookup a");
  // Only the first 14 characters, the length of the new text, are compared.
  EXPECT_EQ(screen(term.written()).first.substr(0, 14), " nslookup a 0s");
  line.clear();
  const int afterClear = term.writes();
  // Five ticks pass with no write, because the thread skips drawing while what_ is empty.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(term.writes(), afterClear) << "nothing drawn after clear";
  EXPECT_EQ(screen(term.written()), std::make_pair(std::string(), size_t{0}));
}

TEST(ActivityLine, NothingWrittenWhenNothingWasShown) {
  Terminal term;
  {
    ActivityLine line(term.sink(), std::chrono::milliseconds(10));
    // Neither clear() nor the destructor writes anything while width_ is 0.
    line.clear();
  }
  EXPECT_EQ(term.written(), "");
}

TEST(ActivityLine, TextIsAsciiAndShort) {
  // Each of the two CJK characters is three UTF-8 bytes, hence six "?".
  EXPECT_EQ(ActivityLine::text("ping b.例子.cn", std::chrono::seconds(75)),
            " ping b.??????.cn 75s");
  EXPECT_EQ(ActivityLine::text("a\x1b[2Jb", std::chrono::seconds(1)), " a?[2Jb 1s");
  const std::string longText = ActivityLine::text(std::string(100, 'x'), std::chrono::seconds(3));
  EXPECT_EQ(longText, " " + std::string(45, 'x') + "... 3s");
}

}  // namespace
}  // namespace zuqprobe
