// Resumable concurrent file upload: UploadFile stores a local file as one object through a
// multipart upload whose parts a pool of worker threads sends at the same time. With the
// Checkpoint option every finished part is recorded in a checkpoint file, and a later call with
// the same unchanged file uploads only the parts still missing.
//
// Also offered here, for the upload and its tests: the blocking queues that link the calling
// thread to its workers, the worker pool, and the checkpoint record with its file format.
//
// UploadFile starts and ends its own threads; it returns only after every one of them has ended.
// Calls on different files may run at the same time; two calls sharing a checkpoint file may not.
#ifndef ZUQ_UPLOAD_H_
#define ZUQ_UPLOAD_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zuq/digest.h"
#include "zuq/error.h"
#include "zuq/option.h"
#include "zuq/type.h"

namespace zuq {

struct Bucket;

// UploadFile itself is an operation of Bucket (bucket.h). Part sizes it accepts, inclusive.
inline constexpr int64_t minPartSize = 102400;
inline constexpr int64_t maxPartSize = 5368709120;

// The Checkpoint option of `options` ("x-cp-config"), disabled when absent; an enabled one
// without a path gets filePath + ".cp". Fails when the option's text is not valid JSON.
Result<cpConfig> getCpConfig(const std::vector<Option>& options, const std::string& filePath);

// The Routines option ("x-routine-num") clamped to 1..100; 1 when absent or not a number.
int getRoutines(const std::vector<Option>& options);

// Without checkpoint: the first failing part, or a failed completion, aborts the upload.
Error uploadFile(const Bucket& bucket, const std::string& objectKey, const std::string& filePath,
                 int64_t partSize, const std::vector<Option>& options, int routines);

// With checkpoint: every finished part is recorded in cpFilePath (cpWriter); a failure leaves the
// upload and the checkpoint for the next call; success removes the checkpoint file, and so does
// a failure that says the service no longer knows the upload (NoSuchUpload).
Error uploadFileWithCp(const Bucket& bucket, const std::string& objectKey,
                       const std::string& filePath, int64_t partSize,
                       const std::vector<Option>& options, const std::string& cpFilePath,
                       int routines);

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
// for). Returns only after every thread it started has ended. With no chunks, nothing waits for
// anything.
Error runPartWorkers(const std::vector<FileChunk>& chunks, int routines, const partSender& send,
                     const std::function<void(const UploadPart&)>& onPart,
                     const partsIdle& onIdle = nullptr);

// ---- Checkpoint -----------------------------------------------------------------------------

// An instant to the nanosecond and the zone offset it is shown in.
struct cpTime {
  int64_t unixNano = 0;
  int32_t offsetSeconds = 0;

  bool operator==(const cpTime&) const = default;
};

// The instant in the local zone (offset in whole minutes, as written).
cpTime localCpTime(int64_t unixNano);
// RFC 3339 with up to nine fraction digits (trailing zeros dropped, none when zero) and the zone
// offset, Z for a zero offset.
std::string formatCpTime(const cpTime& t);
// Reads the form formatCpTime writes (any fraction of 1 to 9 digits, any offset below 24 h).
Result<cpTime> parseCpTime(const std::string& text);
// The local zone's offset from UTC, in seconds, at the given second since the epoch.
int32_t localZoneOffset(int64_t unixSeconds);

// Makes `data` the whole content of the file at path, created with permissions 0644 (less the
// umask) when missing. The file is written over in place and then cut to length rather than
// truncated first: file systems that flush a file truncated to zero on close would otherwise
// wait for the disk on every checkpoint.
Error replaceFileContent(const std::string& path, const std::string& data);

// Marks a checkpoint file.
extern const char* const uploadCpMagic;

struct cpStat {
  int64_t Size = 0;
  cpTime LastModified;
  std::string MD5;  // always empty: the file's content is not digested
};

struct cpPart {
  FileChunk Chunk;
  UploadPart Part;  // number 0 and empty ETag until uploaded
  bool IsCompleted = false;
};

// The checkpoint record, owned by the calling thread of one upload.
struct uploadCheckpoint {
  std::string Magic;
  std::string MD5;  // Base64 MD5 of the record's JSON written with MD5 empty
  std::string FilePath;
  cpStat FileStat;
  std::string ObjectKey;
  std::string UploadID;
  std::vector<cpPart> Parts;

  // Valid when the record passes its self-check, names the object objectKey (a record of an
  // upload to another name would complete that name instead) and the file at filePath still has
  // the recorded size and modification time. Fails when the file's status cannot be read.
  Result<bool> isValid(const std::string& filePath, const std::string& objectKey) const;
  // Reads the checkpoint file and decodes it into this record; on failure the record holds what
  // was decoded so far.
  Error load(const std::string& filePath);
  // Writes the record, with a fresh MD5, as the whole checkpoint file.
  Error dump(const std::string& filePath);
  // Records an uploaded part in its slot and marks it completed.
  void updatePart(const UploadPart& part);
  // The chunks of the parts not yet completed, in part order.
  std::vector<FileChunk> todoParts() const;
  // The Part of every entry, in order.
  std::vector<UploadPart> allParts() const;
};

// Keeps the checkpoint file close behind the parts recorded without rewriting it for every part
// (its size grows with the parts, so that would cost time in proportion to the square of their
// number): a write takes in every part recorded since the last one, comes when no uploaded part
// is waiting to be recorded, and at most one write starts within any `interval`. So the file
// lags the record by about `interval` at most; flush brings it level before the call returns.
// A write that fails is ignored (it only costs a later resume). The file's text is the one dump
// writes; the start of it that can no longer change (the parts before the first one not
// completed) is encoded and digested once, not at every write. The record's other fields must
// not change while the writer is in use.
class cpWriter {
 public:
  using Clock = std::chrono::steady_clock;

  cpWriter(uploadCheckpoint& cp, std::string path,
           Clock::duration interval = std::chrono::milliseconds(100))
      : cp_(cp), path_(std::move(path)), interval_(interval) {}

  // Records an uploaded part; the file follows later.
  void record(const UploadPart& part);
  // No uploaded part is waiting: writes the file when it lacks recorded parts and the last write
  // started at least `interval` before `now`. Returns when the parts still unwritten are due.
  std::optional<Clock::time_point> idle(Clock::time_point now);
  // Writes the file when it lacks any recorded part.
  void flush();
  // How many times the file was written.
  int writes() const { return writes_; }

 private:
  void write(Clock::time_point now);

  uploadCheckpoint& cp_;
  const std::string path_;
  const Clock::duration interval_;
  bool unwritten_ = false;
  std::optional<Clock::time_point> last_;
  int writes_ = 0;
  // The settled start: its text (with MD5 empty), where the MD5 goes, how many parts it holds,
  // and the digest of that text so far.
  std::string settled_;
  size_t md5At_ = 0;
  size_t settledParts_ = 0;
  std::optional<Md5> settledDigest_;
};

// Fills cp for a new upload of filePath: file status, one entry per part of partSize, and the
// id of a newly started upload. Writes nothing.
Error prepare(uploadCheckpoint& cp, const std::string& objectKey, const std::string& filePath,
              int64_t partSize, const Bucket& bucket, const std::vector<Option>& options);

// Completes the recorded upload with parts; on success removes the checkpoint file.
Error complete(const uploadCheckpoint& cp, const Bucket& bucket, std::vector<UploadPart> parts,
               const std::string& cpFilePath);

// The record as compact JSON, members in field order, "<", ">", "&" written as \u003c, \u003e,
// \u0026. Reading the text back and encoding again gives the same bytes.
// Text that is not valid UTF-8 is written as \ufffd, so a record holding such text never passes
// its self-check once read back.
std::string encodeCheckpoint(const uploadCheckpoint& cp);
// Decodes JSON into cp; members not present leave cp's fields as they were.
Error decodeCheckpoint(const std::string& text, uploadCheckpoint& cp);

}  // namespace zuq

#endif  // ZUQ_UPLOAD_H_
