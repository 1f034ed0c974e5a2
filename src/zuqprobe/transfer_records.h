// The records of a run's requests that the log's transfer appendix shows: the network check's
// HTTP request and the requests of the transfer itself, each kept in the stage that made it.
//
// One TransferRecords lives for a run (the driver makes it and keeps it in the Run); every client
// the probes open observes it (openBucket), httpGet is handed it, and the probes mark their
// stages with RecordedStage. Requests made outside a
// stage (the test object put in place before a download, the deletion of a test object, the
// removal of an upload's object, the question whether an upload's object exists) are not kept.
// The library calls it from the threads that run requests, several at once in a multipart
// upload; stages are opened and closed on the main thread between requests.
#ifndef ZUQPROBE_TRANSFER_RECORDS_H_
#define ZUQPROBE_TRANSFER_RECORDS_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zuq/client.h"
#include "zuq/transfer_observer.h"
#include "zuqprobe/run.h"

namespace zuqprobe {

// The requests of one stage of a probe.
struct RecordedGroup {
  // The HTTP check; a transfer by signed storage requests; a transfer by a plain GET of a URL.
  enum class Kind { kNetworkCheck, kTransfer, kUrlTransfer };
  Kind kind = Kind::kNetworkCheck;
  std::string title;                        // e.g. "文件上传(multipart)"
  std::vector<zuq::RequestFacts> requests;  // in the order they ended
  // The transfer's time as the report measures it; negative when it did not end in success.
  std::chrono::nanoseconds measured{-1};
  // What `measured` covers, when it is not the report's own span (for the URL download).
  std::string measuredNote;
};

class TransferRecords : public zuq::TransferObserver {
 public:
  // Keeps the requests that end from now on in a new group, until endGroup.
  void beginGroup(RecordedGroup::Kind kind, const std::string& title);
  // Stops keeping requests; `measured` (when not negative) is the transfer's measured time.
  void endGroup(std::chrono::nanoseconds measured = std::chrono::nanoseconds(-1),
                const std::string& measuredNote = "");
  // The groups so far that hold at least one request.
  std::vector<RecordedGroup> groups() const;

  // Hands every call on to `observer` as well (the progress line) until set back to null. Set
  // it only while no request runs.
  void forwardTo(zuq::TransferObserver* observer) { forward_.store(observer); }

  void answerArrived(const zuq::RequestFacts& facts) override;
  void bytesMoved(int64_t sent, int64_t received) override;
  void requestDone(const zuq::RequestFacts& facts) override;

 private:
  mutable std::mutex mu_;
  std::vector<RecordedGroup> groups_;
  bool open_ = false;  // the last group takes requests
  std::atomic<zuq::TransferObserver*> forward_{nullptr};
};

// Whether the exchange uploaded a part of a multipart upload (a PUT with a partNumber).
bool isPartUpload(const zuq::RequestFacts& facts);

// A stage of a probe whose requests the appendix shows: opens a group of the run's records for
// as long as it lives (does nothing for a run that keeps none). Declare it before the responses of
// the stage, so that their bodies are closed (and the requests ended) before it ends.
class RecordedStage {
 public:
  RecordedStage(const Run& run, RecordedGroup::Kind kind, const std::string& title);
  ~RecordedStage();
  RecordedStage(const RecordedStage&) = delete;
  RecordedStage& operator=(const RecordedStage&) = delete;

  // The transfer succeeded after `span`, the time the report measures (or as `note` says).
  void measured(std::chrono::nanoseconds span, const std::string& note = "");

 private:
  std::shared_ptr<TransferRecords> records_;
  std::chrono::nanoseconds measured_{-1};
  std::string note_;
};

}  // namespace zuqprobe

#endif  // ZUQPROBE_TRANSFER_RECORDS_H_
