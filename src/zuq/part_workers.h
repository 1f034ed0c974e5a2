// The worker pool of an upload: bounded blocking queues between threads (one lock and wake-up
// signal per pool, so one thread can wait on two queues at once) and runPartWorkers, which sends
// a list of file chunks with several worker threads and hands each uploaded part to the calling
// thread as it finishes.
//
// A queue may be used from any number of threads. runPartWorkers starts and ends its own
// threads; `send` is called from all of them at once, onPart, onIdle and onStopped only from
// the caller's.
#ifndef ZUQ_PART_WORKERS_H_
#define ZUQ_PART_WORKERS_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zuq/error.h"
#include "zuq/type.h"

namespace zuq {

struct Bucket;

// ---- Queues ---------------------------------------------------------------------------------
// The lock and the wake-up signal shared by the queues of one upload, so that one thread can
// wait on several queues at once (takeEither).
struct queueHub {
  std::mutex mu;
  std::condition_variable cv;
};

// A bounded first-in first-out queue between threads. Capacity 0 makes it unbuffered: Put
// returns only once a receiver has taken the item. The writer Closes it when done; the reader
// Shuts it when it will take nothing more, which releases every waiting writer.
template <class T>
class blockingQueue {
 public:
  blockingQueue(queueHub& hub, size_t capacity) : hub_(hub), cap_(capacity) {}

  // Hands v over, waiting while the queue is full (unbuffered: until v has been taken).
  // Returns false, and v is dropped, when the queue is or becomes shut before v is taken.
  bool Put(T v) {
    std::unique_lock<std::mutex> lock(hub_.mu);
    const size_t room = cap_ == 0 ? 1 : cap_;
    hub_.cv.wait(lock, [&] { return shut_ || items_.size() < room; });
    if (shut_) return false;
    items_.push_back(std::move(v));
    const uint64_t ticket = ++putCount_;
    hub_.cv.notify_all();
    if (cap_ > 0) return true;
    hub_.cv.wait(lock, [&] { return shut_ || takeCount_ >= ticket; });
    return takeCount_ >= ticket;
  }

  // Takes the next item, waiting while the queue is empty and still open. Returns nothing once
  // the queue is closed and drained, or shut.
  std::optional<T> Take() {
    std::unique_lock<std::mutex> lock(hub_.mu);
    hub_.cv.wait(lock, [&] { return shut_ || closed_ || !items_.empty(); });
    if (shut_ || items_.empty()) return std::nullopt;
    return popLocked();
  }

  void Close() {
    std::lock_guard<std::mutex> lock(hub_.mu);
    closed_ = true;
    hub_.cv.notify_all();
  }

  void Shut() {
    std::lock_guard<std::mutex> lock(hub_.mu);
    shut_ = true;
    hub_.cv.notify_all();
  }

 private:
  template <class A, class B>
  friend int takeEitherUntil(queueHub&, blockingQueue<A>&, std::optional<A>&, blockingQueue<B>&,
                             std::optional<B>&,
                             std::optional<std::chrono::steady_clock::time_point>);

  bool readyLocked() const { return !shut_ && !items_.empty(); }
  T popLocked() {
    T v = std::move(items_.front());
    items_.pop_front();
    ++takeCount_;
    hub_.cv.notify_all();
    return v;
  }

  queueHub& hub_;
  const size_t cap_;
  std::deque<T> items_;
  uint64_t putCount_ = 0;
  uint64_t takeCount_ = 0;
  bool closed_ = false;
  bool shut_ = false;
};

// Waits until a or b (both on hub) holds an item and takes it: returns 0 with outA set, or 1
// with outB set. When both hold one, a is taken. With `until`, waits no longer than that and
// returns -1 when neither holds an item by then.
template <class A, class B>
int takeEitherUntil(queueHub& hub, blockingQueue<A>& a, std::optional<A>& outA, blockingQueue<B>& b,
                    std::optional<B>& outB,
                    std::optional<std::chrono::steady_clock::time_point> until) {
  std::unique_lock<std::mutex> lock(hub.mu);
  auto ready = [&] { return a.readyLocked() || b.readyLocked(); };
  if (!until) {
    hub.cv.wait(lock, ready);
  } else if (!hub.cv.wait_until(lock, *until, ready)) {
    return -1;
  }
  if (a.readyLocked()) {
    outA = a.popLocked();
    return 0;
  }
  outB = b.popLocked();
  return 1;
}

// takeEitherUntil without a time limit.
template <class A, class B>
int takeEither(queueHub& hub, blockingQueue<A>& a, std::optional<A>& outA, blockingQueue<B>& b,
               std::optional<B>& outB) {
  return takeEitherUntil(hub, a, outA, b, outB, std::nullopt);
}

// ---- Worker pool ----------------------------------------------------------------------------
// Called by a worker (id from 1) before each part; an error fails the part.
using uploadPartHook = std::function<Error(int id, const FileChunk& chunk)>;

// Does nothing and returns no error.
Error defaultUploadPart(int id, const FileChunk& chunk);

// The hook every upload's workers call; defaultUploadPart unless a test replaces it. Read once
// by the calling thread at the start of each upload; change it only while no upload runs.
extern uploadPartHook uploadPartHooker;

// What one worker does with one chunk: call the hook, then send the part.
using partSender = std::function<Result<UploadPart>(int id, const FileChunk& chunk)>;

// What every worker of one upload shares, read-only.
struct workerArg {
  const Bucket* bucket = nullptr;
  std::string filePath;
  InitiateMultipartUploadResult imur;
  uploadPartHook hook;
};

// Calls the hook, then uploads exactly the chunk's window of the file (uploadPartWindow): a file
// cut short since the split fails the part. `arg` must outlive the sender.
partSender workerSender(const workerArg& arg);

// Called by the calling thread whenever no uploaded part is waiting to be taken; returns when it
// wants to be called again if no part arrives before, or nothing.
using partsIdle = std::function<std::optional<std::chrono::steady_clock::time_point>()>;

// Uploads chunks with `routines` workers (ids 1..routines, all started even when there are
// fewer chunks) fed by one scheduler thread. The calling thread receives each uploaded part in
// onPart, in the order they finish, and stops at the first failure, which it returns; after
// that, workers take no further chunks and a failure nobody takes is dropped. onIdle, when
// given, runs each time the parts already waiting have all been taken (and at the time it asks
// for). onStopped, when given, runs once the calling thread takes nothing more and no worker
// can take a further chunk, before it waits for the threads: a send still running may then
// return knowing that nothing follows it. Returns only after every thread it started has
// ended. With no chunks, nothing waits for anything.
Error runPartWorkers(const std::vector<FileChunk>& chunks, int routines, const partSender& send,
                     const std::function<void(const UploadPart&)>& onPart,
                     const partsIdle& onIdle = nullptr,
                     const std::function<void()>& onStopped = nullptr);

}  // namespace zuq

#endif  // ZUQ_PART_WORKERS_H_
