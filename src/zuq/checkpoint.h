// The checkpoint of a resumable upload: the record (file, object, upload id and every part with
// its state), its JSON text with a self-check digest, and cpWriter, which keeps the checkpoint
// file close behind the parts recorded. A record and its writer belong to one thread.
#ifndef ZUQ_CHECKPOINT_H_
#define ZUQ_CHECKPOINT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zuq/cp_time.h"
#include "zuq/digest.h"
#include "zuq/error.h"
#include "zuq/type.h"

namespace zuq {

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
  // Writes the record, with a fresh MD5, as the whole checkpoint file, replacing it in one step.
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

// The record as compact JSON, members in field order, "<", ">", "&" written as \u003c, \u003e,
// \u0026. Reading the text back and encoding again gives the same bytes.
// Text that is not valid UTF-8 is written as \ufffd, so a record holding such text never passes
// its self-check once read back.
std::string encodeCheckpoint(const uploadCheckpoint& cp);
// Decodes JSON into cp; members not present leave cp's fields as they were.
Error decodeCheckpoint(const std::string& text, uploadCheckpoint& cp);

}  // namespace zuq

#endif  // ZUQ_CHECKPOINT_H_
