/*
 * Encodes and decodes the resumable upload's checkpoint as JSON, and rewrites it as parts finish.
 * The encoder writes the members by hand in a fixed order, which lets the MD5 member be written
 * empty, the text digested, and the Base64 digest inserted at a recorded offset. isValid
 * recomputes that digest, so any changed member invalidates the record. Decoding uses
 * nlohmann::json, with jsonFields checking the type of each member. cpWriter caches the text of
 * the leading completed parts together with a running MD5 over it, so each write encodes and
 * hashes only the remaining tail.
 */
#include "zuq/checkpoint.h"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/fs.h"
#include "platform/text.h"
#include "zuq/file_layer.h"
#include "zuq/io.h"
#include "zuq/signing.h"

namespace zuq {

// isValid requires Magic to equal this value exactly.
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
    // A run of plain bytes is copied with one append rather than byte by byte.
    size_t run = i;
    while (run < s.size() && isPlainJsonByte(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s, i, run - i);
      i = run;
      continue;
    }
    const size_t start = i;
    // Decodes one code point at i. len is the number of bytes it consumed, and i moves past them.
    const auto [r, len] = platform::decodeUtf8(s, i);
    i += len;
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
      // Invalid UTF-8 is written as the replacement character, so the output stays valid JSON.
      case platform::kNotUtf8:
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
  // 24 bytes hold any int64 in decimal, which takes at most 20 characters including the sign.
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// Adds a comma unless this is the object's first member, then writes the quoted name and a colon.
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
  // Encodes with an empty MD5 so the digest cannot depend on itself. dump and cpWriter::write
  // insert their digest into this same text.
  encodeCheckpointTo(text, cp, "", nullptr);
  return md5Base64(text);
}

// Reads members into a record; an absent or null member leaves the field as it was, a member
// of the wrong type is skipped and remembered as the decoding error.
struct jsonFields {
  Error err;

  // Null counts as absent, so a null member leaves the field as it was.
  const json* member(const json& obj, const char* name) {
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void fail(const char* name, const char* want) {
    // Only the first mismatch is kept, so the error names the earliest bad member.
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
      // A value held as unsigned is checked against Int's maximum, and a signed one against both
      // bounds. With Int as int, 3000000000 fails as out of range, and 1.5 fails as not an
      // integer.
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
  // A present member that is not an object is reported as an error and treated as absent.
  const json* object(const json& obj, const char* name) {
    const json* v = member(obj, name);
    if (v && !v->is_object()) {
      fail(name, "an object");
      return nullptr;
    }
    return v;
  }
  // A present member has to be a string that parses as a checkpoint time. A parse error is stored
  // only when no earlier error exists.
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
  // Each group of a part is read only when its enclosing member is present and is an object.
  // Missing groups keep the part's defaults.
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
  // The +1 skips the opening quote that appendJsonString writes next, so md5At points at where the
  // value's characters go.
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
  // Written with fixed literals instead of appendMember. The member names and nesting match what
  // decodePart reads.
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

// Closes the Parts array and the record. Every encoding, full or cached, ends with these two
// characters.
const char kEnd[] = "]}";

void encodeCheckpointTo(std::string& o, const uploadCheckpoint& cp, const std::string& md5,
                        size_t* md5At) {
  // Reserves a base allowance plus a per-part allowance. This is only a capacity hint.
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
    // A parse failure is caught and returned with the library's message.
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return Error::Text(e.what());
  }
  // A JSON null leaves cp untouched and is not an error.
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
      // A Parts array replaces any existing parts, while an absent Parts leaves them as they were.
      cp.Parts.clear();
      for (const json& item : *parts) {
        cpPart p;
        // A null item still adds a default part, so positions keep matching part numbers. Any
        // other non-object item also adds a part, but sets the error.
        if (item.is_object()) {
          decodePart(f, item, p);
        } else if (!item.is_null()) {
          f.fail("Parts", "an array of objects");
        }
        cp.Parts.push_back(std::move(p));
      }
    }
  }
  // Decoding continues past a type error, so cp can be partly filled when an error comes back.
  return f.err;
}

Result<bool> uploadCheckpoint::isValid(const std::string& filePath,
                                       const std::string& objectKey) const {
  // A false value with no error means the record does not match this upload. A false value with an
  // error means the local file could not be examined.
  Result<bool> res{false, Error()};
  // The stored MD5 has to equal the freshly computed digest, so an edit to any other member makes
  // the record invalid.
  if (Magic != uploadCpMagic || selfDigest(*this) != MD5 || ObjectKey != objectKey) return res;

  auto file = File::Open(filePath);
  if (!file.ok()) {
    res.err = file.err;
    return res;
  }
  auto info = file.value->Stat();
  (void)file.value->Close();  // opened for reading: closing loses nothing
  if (!info.ok()) {
    res.err = info.err;
    return res;
  }
  // The file has to match the recorded size and local modification time. A non-empty recorded file
  // MD5 also makes the result false.
  res.value = info.value.size == FileStat.Size &&
              localCpTime(info.value.modTimeNs) == FileStat.LastModified && FileStat.MD5.empty();
  return res;
}

Error uploadCheckpoint::load(const std::string& filePath) {
  auto file = File::Open(filePath);
  if (!file.ok()) return file.err;
  auto text = ReadAll(*file.value);
  (void)file.value->Close();  // opened for reading: closing loses nothing
  if (!text.ok()) return text.err;
  return decodeCheckpoint(text.value, *this);
}

Error uploadCheckpoint::dump(const std::string& filePath) {
  // Encoded once: the digest, being Base64, goes between the empty MD5's quotes unescaped.
  std::string text;
  size_t md5At = 0;
  // Suppose the empty MD5 quotes close at offset 50. Then md5At is 50, and inserting the digest
  // there gives the text that encodeCheckpoint would produce once MD5 is set.
  encodeCheckpointTo(text, *this, "", &md5At);
  MD5 = md5Base64(text);
  text.insert(md5At, MD5);

  // Written beside the file and moved over it: a run that dies meanwhile leaves the old text or
  // the new one, and a link planted at the name is replaced, not written through.
  return internal::fileError(platform::replaceFileContent(filePath, text));
}

void uploadCheckpoint::updatePart(const UploadPart& part) {
  // Part numbers are 1-based positions in Parts, so part 3 fills Parts[2]. Numbers outside
  // 1..Parts.size() are ignored.
  if (part.PartNumber < 1 || static_cast<size_t>(part.PartNumber) > Parts.size()) return;
  cpPart& slot = Parts[static_cast<size_t>(part.PartNumber) - 1];
  slot.Part = part;
  slot.IsCompleted = true;
}

// Returns the chunks of the parts not yet completed, in record order.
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
  // Every part is included, completed or not, in position order, with whatever Part value each one
  // holds.
  for (const auto& p : Parts) all.push_back(p.Part);
  return all;
}

void cpWriter::record(const UploadPart& part) {
  // Each part is taken once per upload; should one of the settled start come again, its text
  // is taken anew at the next write.
  if (part.PartNumber >= 1 && static_cast<size_t>(part.PartNumber) <= settledParts_) {
    // For example, with parts 1 to 3 settled, recording part 2 again drops the cached digest. The
    // next write then re-encodes the head and parts 1 to 3.
    settledDigest_.reset();
  }
  cp_.updatePart(part);
  unwritten_ = true;
}

// If the last write was less than interval_ ago, returns the time it becomes due. Otherwise it
// writes whatever is pending and returns nothing. With an interval of 5 s and a last write at
// t=10, a call at t=12 returns t=15.
std::optional<cpWriter::Clock::time_point> cpWriter::idle(Clock::time_point now) {
  if (!unwritten_) return std::nullopt;
  // No write has happened yet (last_ empty), so the first pending change is written at once.
  if (last_ && now - *last_ < interval_) return *last_ + interval_;
  write(now);
  return std::nullopt;
}

// Writes any pending change without regard to the interval.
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
  // Extends the settled prefix over completed parts and stops at the first incomplete one. With
  // parts 1, 2 and 4 complete, only 1 and 2 become settled.
  for (; settledParts_ < cp_.Parts.size() && cp_.Parts[settledParts_].IsCompleted;
       ++settledParts_) {
    encodePart(settled_, cp_.Parts[settledParts_], settledParts_ == 0);
  }
  // Only the bytes settled just now are fed to the running digest.
  settledDigest_->update(settled_.data() + grown, settled_.size() - grown);

  std::string text;
  text.reserve(settled_.size() + (cp_.Parts.size() - settledParts_) * 192 + 64);
  text = settled_;
  for (size_t i = settledParts_; i < cp_.Parts.size(); ++i) encodePart(text, cp_.Parts[i], i == 0);
  text += kEnd;
  // A copy of the running digest takes the tail, so the cached state keeps covering only the
  // settled prefix.
  Md5 md5(*settledDigest_);
  md5.update(text.data() + settled_.size(), text.size() - settled_.size());
  const std::string digest = md5.digest();
  cp_.MD5 = base64Encode(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
  // md5At_ lies inside the head, before every part, so the insertion lands in the empty MD5 quotes
  // just as it does in dump.
  text.insert(md5At_, cp_.MD5);
  (void)platform::replaceFileContent(path_, text);  // a failure only costs a later resume

  // The next write is paced from now, whether or not this one reached the disk.
  unwritten_ = false;
  last_ = now;
  ++writes_;
}

}  // namespace zuq
