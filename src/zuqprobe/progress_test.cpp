/*
 * Tests the progress line: first the text format alone, then drawing through a fixture whose clock
 * is a field the test advances and whose sink stores each write. screen() replays the written
 * bytes as a terminal would, so the tests check what a user sees and where the cursor rests, not
 * the raw backspace sequence.
 */
#include "zuqprobe/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using zuqprobe::ProgressLine;

TEST(ProgressLine, Text) {
  struct Case {
    int64_t done, total;
    double rate;
    int partsDone, partsTotal;
    std::string want;
  } cases[] = {
      {12900000, 52428800, 5347737.6, 0, 0, " 12.3 MiB/50.0 MiB 24% 5.1 MiB/s ETA 7s"},
      {52428800, 52428800, 1048576, 0, 0, " 50.0 MiB/50.0 MiB 100% 1.0 MiB/s ETA 0s"},
      {1024000, 5368709120, 1048576, 10, 52429,
       " 1000.0 KiB/5.0 GiB 0% 1.0 MiB/s ETA 1h25m 10/52429 parts"},
      {512, 4096, 0, 0, 0, " 512 B/4.0 KiB 12% 0 B/s ETA --"},
      {2048, -1, 1024, 0, 0, " 2.0 KiB 1.0 KiB/s"},  // length not announced
      {0, 0, 0, 0, 0, " 0 B/0 B 100% 0 B/s ETA --"},
      {100, 1000, 1, 0, 0, " 100 B/1000 B 10% 1 B/s ETA 15m00s"},
  };
  // Worked example for the third case: (5368709120 − 1024000) / 1048576 ≈ 5119 s, shown as 1h25m;
  // 1024000 bytes stay below 1024 KiB, hence 1000.0 KiB.
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressLine::text(c.done, c.total, c.rate, c.partsDone, c.partsTotal), c.want);
  }
}

// What the line has left on a terminal: the sink's bytes played onto a line, the cursor moved
// back by backspaces. Returns the visible text and where the cursor stands.
std::pair<std::string, size_t> screen(const std::string& written) {
  std::string line;
  size_t cursor = 0;
  for (char c : written) {
    if (c == '\b') {
      // A backspace at column 0 does nothing, as on a terminal; any other character overwrites the
      // line or extends it.
      if (cursor > 0) --cursor;
      continue;
    }
    if (cursor == line.size())
      line += c;
    else
      line[cursor] = c;
    ++cursor;
  }
  return {line, cursor};
}

class ProgressLineClock : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now_{};
  std::vector<std::string> draws_;
  // The sink and clock capture this, so draws_ and now_ belong to the fixture that made the line.
  ProgressLine line(bool upload, int64_t total, int parts) {
    return ProgressLine(
        upload, total, parts, [this](std::string_view s) { draws_.emplace_back(s); },
        [this] { return now_; });
  }
  std::string all() const {
    std::string s;
    for (const std::string& d : draws_) s += d;
    return s;
  }
};

TEST_F(ProgressLineClock, AtMostFourUpdatesASecondThenErased) {
  ProgressLine p(
      true, 10000, 0, [this](std::string_view s) { draws_.emplace_back(s); },
      [this] { return now_; });
  // One call every 10 ms for two seconds: 8 lines at most, the first after 250 ms.
  for (int i = 1; i <= 200; ++i) {
    // Lines fall at 250, 500, ... 2000 ms, eight in all. The first shows 25 × 50 = 1250 sent bytes
    // (1.2 KiB, 12%) at 5000 B/s (4.9 KiB/s), with ETA 8750 / 5000 = 1.75 s rounded to 2s.
    // Received bytes are ignored for an upload.
    now_ += milliseconds(10);
    p.bytesMoved(50, 7);
    if (i == 24) {
      EXPECT_TRUE(draws_.empty()) << "a line within the first 250 ms";
    }
  }
  EXPECT_EQ(draws_.size(), 8u);
  EXPECT_EQ(screen(draws_[0]).first, " 1.2 KiB/9.8 KiB 12% 4.9 KiB/s ETA 2s");
  EXPECT_EQ(screen(all()).first, " 9.8 KiB/9.8 KiB 100% 4.9 KiB/s ETA 0s");
  p.finish();
  auto [text, cursor] = screen(all());
  EXPECT_EQ(cursor, 0u);  // back where the line began, right after the stage's "......"
  EXPECT_EQ(text, std::string(text.size(), ' '));
  const size_t before = draws_.size();
  // A second later a draw would be due, if finish had not stopped drawing.
  now_ += milliseconds(1000);
  p.bytesMoved(1, 1);
  p.finish();
  EXPECT_EQ(draws_.size(), before) << "drawn or erased again after finish";
}

TEST_F(ProgressLineClock, ShortTransferShowsNothingDownloadTakesAnnouncedLength) {
  ProgressLine quick = line(true, 100, 0);
  // 200 ms is under kInterval, so nothing is drawn and finish has nothing to erase.
  now_ += milliseconds(200);
  quick.bytesMoved(100, 0);
  quick.finish();
  EXPECT_TRUE(draws_.empty());

  // A download learns its total from the answer and counts received bytes.
  ProgressLine get = line(false, -1, 0);
  // now_ is already at 200 ms, so this line starts there; the answer 300 ms later draws at once
  // with zero bytes.
  now_ += milliseconds(300);
  zuq::RequestFacts head;
  head.statusCode = 200;
  head.contentLength = 1 << 20;
  get.answerArrived(head);
  EXPECT_EQ(screen(all()).first, " 0 B/1.0 MiB 0% 0 B/s ETA --");
  now_ += milliseconds(300);
  // 600 received bytes over 0.6 s make 1000 B/s; (1048576 − 600) / 1000 ≈ 1048 s, shown as 17m28s.
  get.bytesMoved(999, 600);
  auto [text, cursor] = screen(all());
  EXPECT_EQ(text, " 600 B/1.0 MiB 0% 1000 B/s ETA 17m28s");
  EXPECT_EQ(cursor, text.size());  // right behind the line's last character
}

TEST_F(ProgressLineClock, ShorterLineBlanksWhatTheLongerLeft) {
  ProgressLine p = line(false, -1, 0);  // no length announced
  now_ += milliseconds(300);
  p.bytesMoved(0, 1000);
  // 1000 bytes over 0.3 s are about 3333 B/s, shown as 3.3 KiB/s, for a line of 17 columns.
  EXPECT_EQ(screen(all()).first, " 1000 B 3.3 KiB/s");
  now_ += milliseconds(9700);  // the transfer stalls; the rate falls
  // An empty request only triggers a draw: 1000 bytes over 10 s give 100 B/s and a 15-column line,
  // so two blanks cover the rest and the cursor stops at 15.
  p.requestDone(zuq::RequestFacts{});
  auto [text, cursor] = screen(all());
  EXPECT_EQ(text, " 1000 B 100 B/s  ");
  EXPECT_EQ(cursor, 15u);
  p.finish();
  EXPECT_EQ(screen(all()), std::make_pair(std::string(17, ' '), size_t{0}));
}

TEST_F(ProgressLineClock, MultipartCountsFinishedParts) {
  ProgressLine p = line(true, 300, 3);
  zuq::RequestFacts part;
  part.method = "PUT";
  part.path = "/o?partNumber=1&uploadId=U";
  part.statusCode = 200;
  zuq::RequestFacts failed = part;
  failed.statusCode = 503;
  zuq::RequestFacts init;
  init.method = "POST";
  init.path = "/o?uploads";
  init.statusCode = 200;
  // Only the two 2xx part PUTs are expected to count; the POST that starts the upload and the 503
  // do not.
  for (const zuq::RequestFacts* f : {&init, &part, &failed, &part}) {
    now_ += milliseconds(300);
    p.bytesMoved(f == &init ? 0 : 100, 0);
    p.requestDone(*f);
  }
  // In each loop step, requestDone comes at the same instant that bytesMoved drew, so it cannot
  // draw; this later draw is needed to show the last count.
  now_ += milliseconds(300);
  p.bytesMoved(0, 0);
  EXPECT_NE(screen(all()).first.find(" 2/3 parts"), std::string::npos) << screen(all()).first;
}

}  // namespace
