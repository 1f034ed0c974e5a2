// The progress of a long transfer, on a terminal's standard error: one line that updates itself
// behind the stage's "......" (bytes done and total, percent, rate, time left; parts done for a
// multipart upload), at most four times a second, and is erased before the stage's mark, so
// the screen ends as it would without it. Standard output and the log never see it, and when
// standard error is not a terminal nothing is written there.
//
// The text is ASCII, so that its width in columns is its length on every terminal; it moves
// back over itself with backspaces, which leaves the stage's text before it untouched.
#ifndef ZUQPROBE_PROGRESS_H_
#define ZUQPROBE_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "zuq/transfer_observer.h"
#include "zuqprobe/run.h"
#include "zuqprobe/transfer_records.h"

namespace zuqprobe {

// What replaces a line of `width` columns, drawn last behind the cursor, with `line`: back over
// the old one, the new text, and blanks over what the longer old line leaves. `width` becomes the
// new line's.
std::string redrawnLine(size_t& width, const std::string& line);

class ProgressLine : public zuq::TransferObserver {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Sink = std::function<void(std::string_view)>;

  // How often the line may change at most.
  static constexpr std::chrono::milliseconds kInterval{250};

  // Counts request body bytes for an upload, answer body bytes for a download, against
  // `totalBytes` (negative: unknown, then a download takes the length its answer announces) and
  // the parts done against `totalParts` (0: no parts). The first line appears kInterval after
  // construction, so a short transfer shows none. Safe from several threads.
  ProgressLine(bool upload, int64_t totalBytes, int totalParts, Sink sink, Clock clock);

  void answerArrived(const zuq::RequestFacts& facts) override;
  void bytesMoved(int64_t sent, int64_t received) override;
  void requestDone(const zuq::RequestFacts& facts) override;

  // Erases the line, if one was drawn; nothing is drawn afterwards.
  void finish();

  // The line: " 12.3 MiB/50.0 MiB 24% 5.1 MiB/s ETA 8s 12/500 parts" (without total: no
  // percent and time left; without a rate yet: "ETA --").
  static std::string text(int64_t done, int64_t total, double bytesPerSecond, int partsDone,
                          int partsTotal);

 private:
  void maybeDraw();  // with mu_ held

  const bool upload_;
  const int totalParts_;
  const Sink sink_;
  const Clock clock_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex mu_;
  int64_t total_;
  int64_t done_ = 0;
  int partsDone_ = 0;
  std::chrono::steady_clock::time_point lastDraw_;
  size_t width_ = 0;  // columns of the line on the screen now
  bool finished_ = false;
};

// Shows a ProgressLine for the transfer while it lives, fed by the run's records, when standard
// error is a terminal; otherwise does nothing. finish() (or the end of its life) erases it.
class TransferProgress {
 public:
  TransferProgress(const Run& run, bool upload, int64_t totalBytes, int totalParts);
  ~TransferProgress();
  TransferProgress(const TransferProgress&) = delete;
  TransferProgress& operator=(const TransferProgress&) = delete;
  void finish();

 private:
  std::shared_ptr<TransferRecords> records_;
  std::unique_ptr<ProgressLine> line_;
};

}  // namespace zuqprobe

#endif  // ZUQPROBE_PROGRESS_H_
