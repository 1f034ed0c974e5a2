/*
 * Keeps each stage's requests in its own group, under one mutex shared by the main thread, which
 * opens and closes stages, and the request threads, which report finished requests. beginGroup
 * adds a group and opens it. requestDone adds to the last group only while it is open, and
 * endGroup closes it and stores the measured time. Every observer call is first handed on to the
 * forward observer, outside the lock. RecordedStage ties beginGroup and endGroup to its own
 * lifetime.
 */
#include "zuqprobe/transfer_records.h"

#include <utility>

namespace zuqprobe {

void TransferRecords::beginGroup(RecordedGroup::Kind kind, const std::string& title) {
  std::lock_guard<std::mutex> lock(mu_);
  RecordedGroup g;
  g.kind = kind;
  g.title = title;
  groups_.push_back(std::move(g));
  open_ = true;
}

void TransferRecords::endGroup(std::chrono::nanoseconds measured, const std::string& measuredNote) {
  std::lock_guard<std::mutex> lock(mu_);
  // A second endGroup, or one with no group begun, changes nothing, so back() below is only
  // reached while a group exists.
  if (!open_) return;
  open_ = false;
  groups_.back().measured = measured;
  groups_.back().measuredNote = measuredNote;
}

std::vector<RecordedGroup> TransferRecords::groups() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<RecordedGroup> out;
  for (const RecordedGroup& g : groups_) {
    if (!g.requests.empty()) out.push_back(g);
  }
  return out;
}

void TransferRecords::answerArrived(const zuq::RequestFacts& facts) {
  if (zuq::TransferObserver* f = forward_.load()) f->answerArrived(facts);
}

void TransferRecords::bytesMoved(int64_t sent, int64_t received) {
  if (zuq::TransferObserver* f = forward_.load()) f->bytesMoved(sent, received);
}

void TransferRecords::requestDone(const zuq::RequestFacts& facts) {
  if (zuq::TransferObserver* f = forward_.load()) f->requestDone(facts);
  std::lock_guard<std::mutex> lock(mu_);
  if (open_) groups_.back().requests.push_back(facts);
}

bool isPartUpload(const zuq::RequestFacts& facts) {
  if (facts.method != "PUT") return false;
  const size_t q = facts.path.find('?');
  return q != std::string::npos &&
         ("&" + facts.path.substr(q + 1)).find("&partNumber=") != std::string::npos;
}

RecordedStage::RecordedStage(const Run& run, RecordedGroup::Kind kind, const std::string& title)
    : records_(run.records) {
  if (records_) records_->beginGroup(kind, title);
}

RecordedStage::~RecordedStage() {
  if (records_) records_->endGroup(measured_, note_);
}

void RecordedStage::measured(std::chrono::nanoseconds span, const std::string& note) {
  measured_ = span;
  note_ = note;
}

}  // namespace zuqprobe
