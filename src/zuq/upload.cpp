#include "zuq/upload.h"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "zuq/bucket.h"
#include "zuq/conn.h"
#include "zuq/digest.h"
#include "zuq/io.h"
#include "zuq/multipart.h"

namespace zuq {

// ---- Worker pool ----------------------------------------------------------------------------

Error defaultUploadPart(int /*id*/, const FileChunk& /*chunk*/) { return Error(); }

uploadPartHook uploadPartHooker = defaultUploadPart;

namespace {

// Feeds every chunk to the workers in ascending part order. Never waits: jobs holds them all.
void scheduler(blockingQueue<FileChunk>& jobs, const std::vector<FileChunk>& chunks) {
  for (const auto& chunk : chunks) {
    if (!jobs.Put(chunk)) break;
  }
  jobs.Close();
}

// Sends chunks until jobs is drained or shut. A failure is handed to the calling thread and
// ends the worker; if the calling thread has stopped listening, the failure is dropped.
void worker(int id, const partSender& send, blockingQueue<FileChunk>& jobs,
            blockingQueue<UploadPart>& results, blockingQueue<Error>& failed) {
  while (auto chunk = jobs.Take()) {
    Result<UploadPart> part = send(id, *chunk);
    if (!part.ok()) {
      failed.Put(std::move(part.err));
      return;
    }
    results.Put(std::move(part.value));
  }
}

}  // namespace

Error runPartWorkers(const std::vector<FileChunk>& chunks, int routines, const partSender& send,
                     const std::function<void(const UploadPart&)>& onPart,
                     const partsIdle& onIdle) {
  const size_t n = chunks.size();
  if (routines < 1) routines = 1;  // with no worker the wait below would never end
  queueHub hub;
  blockingQueue<FileChunk> jobs(hub, n);
  blockingQueue<UploadPart> results(hub, n);
  blockingQueue<Error> failed(hub, 0);

  Error err;
  std::vector<std::thread> threads;
  try {
    threads.reserve(static_cast<size_t>(routines) + 1);
    for (int id = 1; id <= routines; ++id) {
      threads.emplace_back(worker, id, std::cref(send), std::ref(jobs), std::ref(results),
                           std::ref(failed));
    }
    threads.emplace_back(scheduler, std::ref(jobs), std::cref(chunks));
  } catch (const std::system_error& e) {
    err = Error::Text(std::string("zuq: cannot start upload thread: ") + e.what());
  }

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> due;  // when onIdle asked to run again
  bool caughtUp = true;                  // no part taken since onIdle last ran
  for (size_t taken = 0; err.ok() && taken < n;) {
    std::optional<UploadPart> part;
    std::optional<Error> failure;
    // After a part, take only what is already waiting before onIdle runs.
    std::optional<Clock::time_point> until = due;
    if (onIdle && !caughtUp) until = Clock::now();
    const int got = takeEitherUntil(hub, results, part, failed, failure, until);
    if (got < 0) {
      due = onIdle();
      caughtUp = true;
      continue;
    }
    ++taken;
    if (got == 0) {
      onPart(*part);
      caughtUp = false;
    } else {
      err = std::move(*failure);
    }
  }

  // Nothing more is taken: release the workers (they stop taking chunks) and any of them
  // waiting to hand over a failure, then wait for every thread.
  jobs.Shut();
  results.Shut();
  failed.Shut();
  for (auto& t : threads) t.join();
  return err;
}

partSender workerSender(const workerArg& arg) {
  return [&arg](int id, const FileChunk& chunk) -> Result<UploadPart> {
    if (arg.hook) {
      if (Error err = arg.hook(id, chunk)) return {UploadPart{}, err};
    }
    return uploadPartWindow(*arg.bucket, arg.imur, arg.filePath, chunk.Offset, chunk.Size,
                            chunk.Number);
  };
}

// ---- The upload -----------------------------------------------------------------------------

Result<cpConfig> getCpConfig(const std::vector<Option>& options, const std::string& filePath) {
  Result<cpConfig> res;
  auto text = findOption(options, checkpointConfig, "");
  if (!text.ok()) {
    res.err = text.err;
    return res;
  }
  if (!text.value.empty()) {
    auto parsed = parseCpConfig(text.value);
    if (!parsed.ok()) {
      res.err = parsed.err;
      return res;
    }
    res.value = parsed.value;
  }
  if (res.value.IsEnable && res.value.FilePath.empty()) res.value.FilePath = filePath + ".cp";
  return res;
}

int getRoutines(const std::vector<Option>& options) {
  const int kMin = 1, kMax = 100;
  auto text = findOption(options, routineNum, "");
  if (!text.ok()) return kMin;
  const std::string& t = text.value;
  size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i == t.size()) return kMin;
  int64_t n = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return kMin;
    if (n <= kMax) n = n * 10 + (t[i] - '0');  // further digits only make it larger
  }
  if (t[0] == '-') n = -n;
  return static_cast<int>(n < kMin ? kMin : n > kMax ? kMax : n);
}

Error Bucket::UploadFile(const std::string& objectKey, const std::string& filePath,
                         int64_t partSize, const std::vector<Option>& options) const {
  if (partSize < minPartSize || partSize > maxPartSize) {
    return Error::Text("zuq: part size invalid range (1024KB, 5GB]");
  }
  auto cp = getCpConfig(options, filePath);
  if (!cp.ok()) return cp.err;
  const int routines = getRoutines(options);
  if (cp.value.IsEnable) {
    return uploadFileWithCp(*this, objectKey, filePath, partSize, options, cp.value.FilePath,
                            routines);
  }
  return uploadFile(*this, objectKey, filePath, partSize, options, routines);
}

Error uploadFile(const Bucket& bucket, const std::string& objectKey, const std::string& filePath,
                 int64_t partSize, const std::vector<Option>& options, int routines) {
  auto chunks = SplitFileByPartSize(filePath, partSize);
  if (!chunks.ok()) return chunks.err;
  auto imur = bucket.InitiateMultipartUpload(objectKey, options);
  if (!imur.ok()) return imur.err;

  const workerArg arg{&bucket, filePath, imur.value, uploadPartHooker};
  std::vector<UploadPart> parts(chunks.value.size());
  Error err = runPartWorkers(chunks.value, routines, workerSender(arg), [&](const UploadPart& p) {
    if (p.PartNumber >= 1 && static_cast<size_t>(p.PartNumber) <= parts.size()) {
      parts[static_cast<size_t>(p.PartNumber) - 1] = p;
    }
  });
  if (err) {
    bucket.AbortMultipartUpload(imur.value);
    return err;
  }
  auto done = bucket.CompleteMultipartUpload(imur.value, parts);
  if (!done.ok()) {
    bucket.AbortMultipartUpload(imur.value);
    return done.err;
  }
  return Error();
}

namespace {
bool isNoSuchUpload(const Error& err) {
  const ServiceError* srv = err.as<ServiceError>();
  return srv != nullptr && srv->Code == "NoSuchUpload";
}
}  // namespace

Error uploadFileWithCp(const Bucket& bucket, const std::string& objectKey,
                       const std::string& filePath, int64_t partSize,
                       const std::vector<Option>& options, const std::string& cpFilePath,
                       int routines) {
  uploadCheckpoint cp;
  if (cp.load(cpFilePath)) RemovePath(cpFilePath);

  auto valid = cp.isValid(filePath, objectKey);
  if (!valid.ok() || !valid.value) {
    // The upload a discarded checkpoint names is left as it is.
    if (Error err = prepare(cp, objectKey, filePath, partSize, bucket, options)) return err;
    RemovePath(cpFilePath);
  }

  const workerArg arg{&bucket, filePath,
                      InitiateMultipartUploadResult{bucket.BucketName, objectKey, cp.UploadID},
                      uploadPartHooker};
  cpWriter writer(cp, cpFilePath);
  Error err = runPartWorkers(
      cp.todoParts(), routines, workerSender(arg), [&](const UploadPart& p) { writer.record(p); },
      [&] { return writer.idle(cpWriter::Clock::now()); });
  if (!err) {
    writer.flush();  // the completion may fail, and then the next call resumes from the file
    err = complete(cp, bucket, cp.allParts(), cpFilePath);
    if (!err) return err;
  } else if (!isNoSuchUpload(err)) {
    writer.flush();
  }
  // An upload the service no longer knows (aborted, expired) cannot be resumed: the next call
  // starts afresh instead of failing the same way.
  if (isNoSuchUpload(err)) RemovePath(cpFilePath);
  return err;
}

Error prepare(uploadCheckpoint& cp, const std::string& objectKey, const std::string& filePath,
              int64_t partSize, const Bucket& bucket, const std::vector<Option>& options) {
  cp = uploadCheckpoint{};
  cp.Magic = uploadCpMagic;
  cp.FilePath = filePath;
  cp.ObjectKey = objectKey;

  auto file = File::Open(filePath);
  if (!file.ok()) return file.err;
  auto info = file.value->Stat();
  file.value->Close();
  if (!info.ok()) return info.err;
  cp.FileStat.Size = info.value.size;
  cp.FileStat.LastModified = localCpTime(info.value.modTimeNs);

  auto chunks = SplitFileByPartSize(filePath, partSize);
  if (!chunks.ok()) return chunks.err;
  for (const auto& chunk : chunks.value) cp.Parts.push_back(cpPart{chunk, UploadPart{}, false});

  auto imur = bucket.InitiateMultipartUpload(objectKey, options);
  if (!imur.ok()) return imur.err;
  cp.UploadID = imur.value.UploadID;
  return Error();
}

Error complete(const uploadCheckpoint& cp, const Bucket& bucket, std::vector<UploadPart> parts,
               const std::string& cpFilePath) {
  const InitiateMultipartUploadResult imur{bucket.BucketName, cp.ObjectKey, cp.UploadID};
  auto done = bucket.CompleteMultipartUpload(imur, parts);
  if (!done.ok()) return done.err;
  RemovePath(cpFilePath);
  return Error();
}

// ---- Time stamps ----------------------------------------------------------------------------

namespace {

const int64_t kNanosPerSecond = 1000000000;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

void appendDigits(std::string& out, int64_t v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) out.append(width - s.size(), '0');
  out += s;
}

}  // namespace

cpTime localCpTime(int64_t unixNano) {
  const int64_t secs = floorDiv(unixNano, kNanosPerSecond);
  // The written form holds whole minutes; keep the record equal to what it reads back as.
  return cpTime{unixNano, localZoneOffset(secs) / 60 * 60};
}

std::string formatCpTime(const cpTime& t) {
  const int64_t secs = floorDiv(t.unixNano, kNanosPerSecond);
  const int64_t frac = t.unixNano - secs * kNanosPerSecond;
  const int64_t local = secs + t.offsetSeconds;
  const int64_t days = floorDiv(local, 86400);
  const int64_t daySecs = local - days * 86400;
  int64_t year;
  int month, day;
  civilFromDays(days, year, month, day);

  std::string out;
  appendDigits(out, year, 4);
  out += '-';
  appendDigits(out, month, 2);
  out += '-';
  appendDigits(out, day, 2);
  out += 'T';
  appendDigits(out, daySecs / 3600, 2);
  out += ':';
  appendDigits(out, daySecs / 60 % 60, 2);
  out += ':';
  appendDigits(out, daySecs % 60, 2);
  if (frac != 0) {
    std::string f;
    appendDigits(f, frac, 9);
    f.erase(f.find_last_not_of('0') + 1);
    out += '.';
    out += f;
  }
  if (t.offsetSeconds == 0) {
    out += 'Z';
  } else {
    const int32_t minutes = (t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds) / 60;
    out += t.offsetSeconds < 0 ? '-' : '+';
    appendDigits(out, minutes / 60, 2);
    out += ':';
    appendDigits(out, minutes % 60, 2);
  }
  return out;
}

Result<cpTime> parseCpTime(const std::string& text) {
  Result<cpTime> res;
  size_t pos = 0;
  bool bad = false;
  auto digits = [&](size_t n) -> int64_t {
    int64_t v = 0;
    for (size_t k = 0; k < n; ++k, ++pos) {
      if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') {
        bad = true;
        return 0;
      }
      v = v * 10 + (text[pos] - '0');
    }
    return v;
  };
  auto expect = [&](char c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
    } else {
      bad = true;
    }
  };
  const int64_t year = digits(4);
  expect('-');
  const int month = static_cast<int>(digits(2));
  expect('-');
  const int day = static_cast<int>(digits(2));
  expect('T');
  const int64_t hour = digits(2);
  expect(':');
  const int64_t minute = digits(2);
  expect(':');
  const int64_t second = digits(2);
  int64_t frac = 0;
  if (!bad && pos < text.size() && text[pos] == '.') {
    ++pos;
    int n = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && n < 9) {
      frac = frac * 10 + (text[pos++] - '0');
      ++n;
    }
    if (n == 0) bad = true;
    for (; n < 9; ++n) frac *= 10;
  }
  int32_t offset = 0;
  if (!bad && pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (!bad && pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos++] == '-' ? -1 : 1;
    const int64_t oh = digits(2);
    expect(':');
    const int64_t om = digits(2);
    if (oh > 23 || om > 59) bad = true;
    offset = static_cast<int32_t>(sign * (oh * 3600 + om * 60));
  } else {
    bad = true;
  }
  if (bad || pos != text.size() || month < 1 || month > 12 || day < 1 ||
      day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    res.err = Error::Text("zuq: invalid RFC 3339 time \"" + text + "\"");
    return res;
  }
  const int64_t secs =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  // Nanoseconds since the epoch hold the years 1678 to 2261.
  if (secs < INT64_MIN / kNanosPerSecond + 1 || secs > INT64_MAX / kNanosPerSecond - 1) {
    res.err = Error::Text("zuq: time out of range \"" + text + "\"");
    return res;
  }
  res.value = cpTime{secs * kNanosPerSecond + frac, offset};
  return res;
}

// ---- Checkpoint file ------------------------------------------------------------------------

const char* const uploadCpMagic = "FE8BB4EA-B593-4FAC-AD7A-2459A36E2E62";

namespace {

using json = nlohmann::json;

// Bytes that a JSON string holds as they are: printable ASCII other than the quote, the
// backslash and the three characters kept out of HTML.
bool isPlainJsonByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void appendJsonString(std::string& out, const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    size_t run = i;
    while (run < s.size() && isPlainJsonByte(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s, i, run - i);
      i = run;
      continue;
    }
    const size_t start = i;
    const int32_t r = nextRune(s, i);
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      case 0x2028:
        out += "\\u2028";
        break;
      case 0x2029:
        out += "\\u2029";
        break;
      case -1:
        out += "\\ufffd";
        break;
      default:
        if (r < 0x20) {
          out += "\\u00";
          out += kHex[r >> 4];
          out += kHex[r & 0xF];
        } else {
          out.append(s, start, i - start);
        }
    }
  }
  out += '"';
}

void appendInt(std::string& out, int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void appendMember(std::string& out, const char* name, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += name;
  out += "\":";
}

// Writes the record with `md5` in place of its MD5 field. When md5At is given, it receives the
// offset of the MD5 value's first character (just after its opening quote).
void encodeCheckpointTo(std::string& o, const uploadCheckpoint& cp, const std::string& md5,
                        size_t* md5At);

// The checkpoint's own digest: of the record written with MD5 empty.
std::string selfDigest(const uploadCheckpoint& cp) {
  std::string text;
  encodeCheckpointTo(text, cp, "", nullptr);
  return md5Base64(text);
}

// Reads members into a record; an absent or null member leaves the field as it was, a member
// of the wrong type is skipped and remembered as the decoding error.
struct jsonFields {
  Error err;

  const json* member(const json& obj, const char* name) {
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void fail(const char* name, const char* want) {
    if (err.ok())
      err = Error::Text(std::string("zuq: checkpoint member ") + name + " is not " + want);
  }
  void text(const json& obj, const char* name, std::string& out) {
    if (const json* v = member(obj, name)) {
      if (v->is_string()) {
        out = v->get<std::string>();
      } else {
        fail(name, "a string");
      }
    }
  }
  template <class Int>
  void integer(const json& obj, const char* name, Int& out) {
    if (const json* v = member(obj, name)) {
      if (v->is_number_integer() && v->is_number_unsigned() &&
          v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
        out = static_cast<Int>(v->get<uint64_t>());
      } else if (v->is_number_integer() && !v->is_number_unsigned() &&
                 v->get<int64_t>() >= std::numeric_limits<Int>::min() &&
                 v->get<int64_t>() <= std::numeric_limits<Int>::max()) {
        out = static_cast<Int>(v->get<int64_t>());
      } else {
        fail(name, "an integer in range");
      }
    }
  }
  void flag(const json& obj, const char* name, bool& out) {
    if (const json* v = member(obj, name)) {
      if (v->is_boolean()) {
        out = v->get<bool>();
      } else {
        fail(name, "a boolean");
      }
    }
  }
  const json* object(const json& obj, const char* name) {
    const json* v = member(obj, name);
    if (v && !v->is_object()) {
      fail(name, "an object");
      return nullptr;
    }
    return v;
  }
  void time(const json& obj, const char* name, cpTime& out) {
    std::string t;
    if (!member(obj, name)) return;
    text(obj, name, t);
    if (!err.ok()) return;
    auto parsed = parseCpTime(t);
    if (parsed.ok()) {
      out = parsed.value;
    } else if (err.ok()) {
      err = parsed.err;
    }
  }
};

void decodePart(jsonFields& f, const json& obj, cpPart& p) {
  if (const json* chunk = f.object(obj, "Chunk")) {
    f.integer(*chunk, "Number", p.Chunk.Number);
    f.integer(*chunk, "Offset", p.Chunk.Offset);
    f.integer(*chunk, "Size", p.Chunk.Size);
  }
  if (const json* part = f.object(obj, "Part")) {
    if (const json* name = f.object(*part, "XMLName")) {
      f.text(*name, "Space", p.Part.XMLName.Space);
      f.text(*name, "Local", p.Part.XMLName.Local);
    }
    f.integer(*part, "PartNumber", p.Part.PartNumber);
    f.text(*part, "ETag", p.Part.ETag);
  }
  f.flag(obj, "IsCompleted", p.IsCompleted);
}

}  // namespace

namespace {

void encodeHead(std::string& o, const uploadCheckpoint& cp, const std::string& md5, size_t* md5At) {
  o += '{';
  appendMember(o, "Magic", true);
  appendJsonString(o, cp.Magic);
  appendMember(o, "MD5");
  if (md5At) *md5At = o.size() + 1;
  appendJsonString(o, md5);
  appendMember(o, "FilePath");
  appendJsonString(o, cp.FilePath);
  appendMember(o, "FileStat");
  o += '{';
  appendMember(o, "Size", true);
  appendInt(o, cp.FileStat.Size);
  appendMember(o, "LastModified");
  appendJsonString(o, formatCpTime(cp.FileStat.LastModified));
  appendMember(o, "MD5");
  appendJsonString(o, cp.FileStat.MD5);
  o += '}';
  appendMember(o, "ObjectKey");
  appendJsonString(o, cp.ObjectKey);
  appendMember(o, "UploadID");
  appendJsonString(o, cp.UploadID);
  appendMember(o, "Parts");
  o += '[';
}

void encodePart(std::string& o, const cpPart& p, bool first) {
  if (!first) o += ',';
  o += "{\"Chunk\":{\"Number\":";
  appendInt(o, p.Chunk.Number);
  o += ",\"Offset\":";
  appendInt(o, p.Chunk.Offset);
  o += ",\"Size\":";
  appendInt(o, p.Chunk.Size);
  o += "},\"Part\":{\"XMLName\":{\"Space\":";
  appendJsonString(o, p.Part.XMLName.Space);
  o += ",\"Local\":";
  appendJsonString(o, p.Part.XMLName.Local);
  o += "},\"PartNumber\":";
  appendInt(o, p.Part.PartNumber);
  o += ",\"ETag\":";
  appendJsonString(o, p.Part.ETag);
  o += "},\"IsCompleted\":";
  o += p.IsCompleted ? "true}" : "false}";
}

const char kEnd[] = "]}";

void encodeCheckpointTo(std::string& o, const uploadCheckpoint& cp, const std::string& md5,
                        size_t* md5At) {
  o.reserve(o.size() + 512 + cp.Parts.size() * 192);
  encodeHead(o, cp, md5, md5At);
  for (size_t i = 0; i < cp.Parts.size(); ++i) encodePart(o, cp.Parts[i], i == 0);
  o += kEnd;
}

}  // namespace

std::string encodeCheckpoint(const uploadCheckpoint& cp) {
  std::string o;
  encodeCheckpointTo(o, cp, cp.MD5, nullptr);
  return o;
}

Error decodeCheckpoint(const std::string& text, uploadCheckpoint& cp) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return Error::Text(e.what());
  }
  if (doc.is_null()) return Error();
  if (!doc.is_object()) return Error::Text("zuq: checkpoint is not a JSON object");

  jsonFields f;
  f.text(doc, "Magic", cp.Magic);
  f.text(doc, "MD5", cp.MD5);
  f.text(doc, "FilePath", cp.FilePath);
  if (const json* stat = f.object(doc, "FileStat")) {
    f.integer(*stat, "Size", cp.FileStat.Size);
    f.time(*stat, "LastModified", cp.FileStat.LastModified);
    f.text(*stat, "MD5", cp.FileStat.MD5);
  }
  f.text(doc, "ObjectKey", cp.ObjectKey);
  f.text(doc, "UploadID", cp.UploadID);
  if (const json* parts = f.member(doc, "Parts")) {
    if (!parts->is_array()) {
      f.fail("Parts", "an array");
    } else {
      cp.Parts.clear();
      for (const json& item : *parts) {
        cpPart p;
        if (item.is_object()) {
          decodePart(f, item, p);
        } else if (!item.is_null()) {
          f.fail("Parts", "an array of objects");
        }
        cp.Parts.push_back(std::move(p));
      }
    }
  }
  return f.err;
}

Result<bool> uploadCheckpoint::isValid(const std::string& filePath,
                                       const std::string& objectKey) const {
  Result<bool> res{false, Error()};
  if (Magic != uploadCpMagic || selfDigest(*this) != MD5 || ObjectKey != objectKey) return res;

  auto file = File::Open(filePath);
  if (!file.ok()) {
    res.err = file.err;
    return res;
  }
  auto info = file.value->Stat();
  file.value->Close();
  if (!info.ok()) {
    res.err = info.err;
    return res;
  }
  res.value = info.value.size == FileStat.Size &&
              localCpTime(info.value.modTimeNs) == FileStat.LastModified && FileStat.MD5.empty();
  return res;
}

Error uploadCheckpoint::load(const std::string& filePath) {
  auto file = File::Open(filePath);
  if (!file.ok()) return file.err;
  auto text = ReadAll(*file.value);
  file.value->Close();
  if (!text.ok()) return text.err;
  return decodeCheckpoint(text.value, *this);
}

Error uploadCheckpoint::dump(const std::string& filePath) {
  // Encoded once: the digest, being Base64, goes between the empty MD5's quotes unescaped.
  std::string text;
  size_t md5At = 0;
  encodeCheckpointTo(text, *this, "", &md5At);
  MD5 = md5Base64(text);
  text.insert(md5At, MD5);

  return replaceFileContent(filePath, text);
}

void uploadCheckpoint::updatePart(const UploadPart& part) {
  if (part.PartNumber < 1 || static_cast<size_t>(part.PartNumber) > Parts.size()) return;
  cpPart& slot = Parts[static_cast<size_t>(part.PartNumber) - 1];
  slot.Part = part;
  slot.IsCompleted = true;
}

std::vector<FileChunk> uploadCheckpoint::todoParts() const {
  std::vector<FileChunk> todo;
  for (const auto& p : Parts) {
    if (!p.IsCompleted) todo.push_back(p.Chunk);
  }
  return todo;
}

std::vector<UploadPart> uploadCheckpoint::allParts() const {
  std::vector<UploadPart> all;
  all.reserve(Parts.size());
  for (const auto& p : Parts) all.push_back(p.Part);
  return all;
}

void cpWriter::record(const UploadPart& part) {
  // Each part is taken once per upload; should one of the settled start come again, its text
  // is taken anew at the next write.
  if (part.PartNumber >= 1 && static_cast<size_t>(part.PartNumber) <= settledParts_) {
    settledDigest_.reset();
  }
  cp_.updatePart(part);
  unwritten_ = true;
}

std::optional<cpWriter::Clock::time_point> cpWriter::idle(Clock::time_point now) {
  if (!unwritten_) return std::nullopt;
  if (last_ && now - *last_ < interval_) return *last_ + interval_;
  write(now);
  return std::nullopt;
}

void cpWriter::flush() {
  if (unwritten_) write(Clock::now());
}

void cpWriter::write(Clock::time_point now) {
  // The text as dump writes it, with the settled start's text and digest taken only once.
  if (!settledDigest_) {
    settled_.clear();
    encodeHead(settled_, cp_, "", &md5At_);
    settledParts_ = 0;
    settledDigest_.emplace();
    settledDigest_->update(settled_.data(), settled_.size());
  }
  const size_t grown = settled_.size();
  for (; settledParts_ < cp_.Parts.size() && cp_.Parts[settledParts_].IsCompleted;
       ++settledParts_) {
    encodePart(settled_, cp_.Parts[settledParts_], settledParts_ == 0);
  }
  settledDigest_->update(settled_.data() + grown, settled_.size() - grown);

  std::string text;
  text.reserve(settled_.size() + (cp_.Parts.size() - settledParts_) * 192 + 64);
  text = settled_;
  for (size_t i = settledParts_; i < cp_.Parts.size(); ++i) encodePart(text, cp_.Parts[i], i == 0);
  text += kEnd;
  Md5 md5(*settledDigest_);
  md5.update(text.data() + settled_.size(), text.size() - settled_.size());
  const std::string digest = md5.digest();
  cp_.MD5 = base64Encode(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
  text.insert(md5At_, cp_.MD5);
  replaceFileContent(path_, text);  // a failure only costs a later resume

  unwritten_ = false;
  last_ = now;
  ++writes_;
}

}  // namespace zuq
