/*
 * Draws and erases the transfer progress line. Observer callbacks from the client update the byte
 * and part counts under one mutex and then call maybeDraw. maybeDraw draws at most once per
 * kInterval, counted from construction, and uses the average rate since the start. redrawnLine
 * turns each new text into backspaces over the old one. finish() erases the line and stops all
 * later drawing. TransferProgress builds a line only when the run keeps records and standard error
 * is a terminal, and detaches the line from those records before finishing it.
 */
#include "zuqprobe/progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/console.h"

namespace zuqprobe {

// Example: width 17 and a 15-character line give 17 backspaces, the text, then 2 blanks and 2
// backspaces, so nothing of the old line is left and the cursor ends right after the new text.
std::string redrawnLine(size_t& width, const std::string& line) {
  std::string out(width, '\b');
  out += line;
  if (line.size() < width) {  // blank what the longer line before left
    out += std::string(width - line.size(), ' ') + std::string(width - line.size(), '\b');
  }
  width = line.size();
  return out;
}

namespace {

std::string bytesText(double n) {
  static const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  // Divides by 1024 until the value is below 1024 or the unit is TiB: 12900000 bytes become
  // 12597.7 KiB, then 12.3 MiB, while 1024000 stops at 1000.0 KiB. Plain bytes show no decimals.
  while (n >= 1024 && u < 4) {
    n /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", n, kUnits[u]);
  return buf;
}

std::string secondsText(double s) {
  // Rounds to the nearest whole second; from an hour on the seconds are dropped, so 5119 s prints
  // 1h25m and 900 s prints 15m00s.
  const long long t = static_cast<long long>(s + 0.5);
  char buf[48];
  if (t >= 3600) {
    std::snprintf(buf, sizeof buf, "%lldh%02lldm", t / 3600, t / 60 % 60);
  } else if (t >= 60) {
    std::snprintf(buf, sizeof buf, "%lldm%02llds", t / 60, t % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%llds", t);
  }
  return buf;
}

}  // namespace

// start_ reads clock_, so clock_ must stay declared before start_; lastDraw_ starting at start_
// holds back the first line until kInterval has passed.
ProgressLine::ProgressLine(bool upload, int64_t totalBytes, int totalParts, Sink sink, Clock clock)
    : upload_(upload),
      totalParts_(totalParts),
      sink_(std::move(sink)),
      clock_(std::move(clock)),
      start_(clock_()),
      total_(totalBytes),
      lastDraw_(start_) {}

std::string ProgressLine::text(int64_t done, int64_t total, double bytesPerSecond, int partsDone,
                               int partsTotal) {
  std::string t = " " + bytesText(static_cast<double>(done));
  if (total >= 0) {
    t += "/" + bytesText(static_cast<double>(total));
    // Integer percent, capped at 100; a known total of zero counts as complete instead of dividing
    // by zero.
    const int64_t percent = total > 0 ? std::min<int64_t>(100, done * 100 / total) : 100;
    t += " " + std::to_string(percent) + "%";
  }
  t += " " + bytesText(bytesPerSecond) + "/s";
  if (total >= 0) {
    // Time left is the remaining bytes over the rate and is never negative; with no rate yet it
    // shows "--".
    t += " ETA ";
    t += bytesPerSecond > 0
             ? secondsText(static_cast<double>(std::max<int64_t>(0, total - done)) / bytesPerSecond)
             : "--";
  }
  if (partsTotal > 0) {
    t += " " + std::to_string(partsDone) + "/" + std::to_string(partsTotal) + " parts";
  }
  return t;
}

void ProgressLine::answerArrived(const zuq::RequestFacts& facts) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only a download with no known total takes the length, from its first 2xx answer; once total_
  // is set, later answers leave it alone.
  if (!upload_ && total_ < 0 && facts.statusCode >= 200 && facts.statusCode <= 299) {
    total_ = facts.contentLength;
  }
  maybeDraw();
}

void ProgressLine::bytesMoved(int64_t sent, int64_t received) {
  std::lock_guard<std::mutex> lock(mu_);
  done_ += upload_ ? sent : received;
  maybeDraw();
}

void ProgressLine::requestDone(const zuq::RequestFacts& facts) {
  std::lock_guard<std::mutex> lock(mu_);
  // A part counts only when isPartUpload accepts the request and it ended in 2xx without error, so
  // failed parts add nothing.
  if (isPartUpload(facts) && facts.error.empty() && facts.statusCode >= 200 &&
      facts.statusCode <= 299) {
    ++partsDone_;
  }
  maybeDraw();
}

void ProgressLine::maybeDraw() {
  if (finished_) return;
  const auto now = clock_();
  // Every caller is throttled: an update within kInterval of the last draw changes the counts but
  // draws nothing until a later call.
  if (now - lastDraw_ < kInterval) return;
  lastDraw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // The rate is the average since construction, not a recent one, so a stall lowers it slowly:
  // 1000 bytes after 10 s show 100 B/s.
  const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
  const std::string line = text(done_, total_, rate, partsDone_, totalParts_);
  sink_(redrawnLine(width_, line));
}

void ProgressLine::finish() {
  std::lock_guard<std::mutex> lock(mu_);
  if (finished_) return;
  finished_ = true;
  // With nothing drawn there is nothing to erase; the blanks and then backspaces leave the cursor
  // where the line began.
  if (width_ == 0) return;
  sink_(std::string(width_, '\b') + std::string(width_, ' ') + std::string(width_, '\b'));
  width_ = 0;
}

TransferProgress::TransferProgress(const Run& run, bool upload, int64_t totalBytes,
                                   int totalParts) {
  records_ = run.records;
  // Without records or a terminal, line_ stays null and finish does nothing.
  if (!records_ || !platform::stderrIsTerminal()) return;
  line_ = std::make_unique<ProgressLine>(upload, totalBytes, totalParts, platform::writeStderr,
                                         std::chrono::steady_clock::now);
  records_->forwardTo(line_.get());
}

TransferProgress::~TransferProgress() { finish(); }

void TransferProgress::finish() {
  if (!line_) return;
  // The line is detached from the records before it is erased. A second call finds the line
  // already finished and writes nothing.
  records_->forwardTo(nullptr);
  line_->finish();
}

}  // namespace zuqprobe
