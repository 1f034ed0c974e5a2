// Operations on single objects of a bucket: put (from a reader or a local file), get (as a
// stream or appended to a local file), append, delete, and whether one exists. Each sends one
// request through Bucket::Do and judges the answer; a response body is closed by the operation
// that received it, except the stream GetObject hands to its caller.

#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "zuq/bucket.h"
#include "zuq/conn.h"
#include "zuq/io.h"
#include "zuq/mime.h"
#include "zuq/option.h"
#include "zuq/response.h"

namespace zuq {

namespace {

// Closes the response body when the operation returns, on every way out.
class BodyCloser {
 public:
  explicit BodyCloser(Response& resp) : resp_(resp) {}
  ~BodyCloser() {
    if (resp_.body) (void)resp_.body->Close();  // releases the connection; nothing to lose
  }
  BodyCloser(const BodyCloser&) = delete;
  BodyCloser& operator=(const BodyCloser&) = delete;

 private:
  Response& resp_;
};

const char kNextAppendPosition[] = "X-Zuq-Next-Append-Position";

// A decimal 64-bit integer with an optional sign and nothing else around it.
Result<int64_t> parseDecimal(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const bool plus = first != last && *first == '+';
  if (plus) ++first;  // from_chars takes "-" but not "+"
  int64_t value = 0;
  std::from_chars_result r{first, std::errc::invalid_argument};
  if (first != last && !(plus && *first == '-')) r = std::from_chars(first, last, value, 10);
  if (r.ec == std::errc::result_out_of_range && r.ptr == last) {
    return {0, Error::Text(std::string(kNextAppendPosition) + ": parsing \"" + text +
                           "\": value out of range")};
  }
  if (r.ec != std::errc() || r.ptr != last) {
    return {0, Error::Text(std::string(kNextAppendPosition) + ": parsing \"" + text +
                           "\": invalid syntax")};
  }
  return {value, Error()};
}

// Sends an upload body and accepts exactly 200.
Error putBody(const Bucket& bucket, const std::string& objectKey, Reader& body,
              const std::vector<Option>& options) {
  auto resp = internal::Do(bucket, "PUT", objectKey, "", "", options, &body);
  if (!resp.ok()) return resp.err;
  BodyCloser closer(resp.value);
  return checkRespCode(resp.value.statusCode, {200});
}

}  // namespace

Error Bucket::PutObject(const std::string& objectKey, Reader& reader,
                        const std::vector<Option>& options) const {
  return putBody(*this, objectKey, reader, addContentType(options, {objectKey}));
}

Error Bucket::PutObjectFromFile(const std::string& objectKey, const std::string& filePath,
                                const std::vector<Option>& options) const {
  auto file = File::Open(filePath);
  if (!file.ok()) return file.err;
  // The local file's extension is asked before the key's.
  Error err =
      putBody(*this, objectKey, *file.value, addContentType(options, {filePath, objectKey}));
  (void)file.value->Close();  // opened for reading: closing loses nothing
  return err;
}

Result<std::unique_ptr<Reader>> Bucket::GetObject(const std::string& objectKey,
                                                  const std::vector<Option>& options) const {
  auto resp = internal::Do(*this, "GET", objectKey, "", "", options, nullptr);
  if (!resp.ok()) return {nullptr, resp.err};
  if (!resp.value.body) return {std::make_unique<BytesReader>(std::string()), Error()};
  return {std::move(resp.value.body), Error()};
}

Error Bucket::GetObjectToFile(const std::string& objectKey, const std::string& filePath,
                              const std::vector<Option>& options) const {
  auto resp = internal::Do(*this, "GET", objectKey, "", "", options, nullptr);
  if (!resp.ok()) return resp.err;
  BodyCloser closer(resp.value);

  // Append mode: bytes already in the file stay in front of the object's content.
  auto file = File::OpenAppend(filePath, 0660);
  if (!file.ok()) return file.err;
  Error err;
  if (resp.value.body) err = Copy(*file.value, *resp.value.body).err;
  // A failed close can mean the last bytes never reached the disk; do not report success then.
  Error closeErr = file.value->Close();
  return err ? err : closeErr;
}

Error Bucket::GetObjectToWriter(const std::string& objectKey, Writer& writer,
                                const std::vector<Option>& options) const {
  auto resp = internal::Do(*this, "GET", objectKey, "", "", options, nullptr);
  if (!resp.ok()) return resp.err;
  BodyCloser closer(resp.value);
  if (!resp.value.body) return Error();
  return Copy(writer, *resp.value.body).err;
}

Result<int64_t> Bucket::AppendObject(const std::string& objectKey, Reader& reader,
                                     int64_t appendPosition,
                                     const std::vector<Option>& options) const {
  const std::string params = "append&position=" + std::to_string(appendPosition);
  auto resp = internal::Do(*this, "POST", objectKey, params, params,
                           addContentType(options, {objectKey}), &reader);
  if (!resp.ok()) return {0, resp.err};
  BodyCloser closer(resp.value);
  // Absent header parses as "" and so fails like any other unreadable position.
  return parseDecimal(resp.value.headers.Get(kNextAppendPosition));
}

Error Bucket::DeleteObject(const std::string& objectKey) const {
  auto resp = internal::Do(*this, "DELETE", objectKey, "", "", {}, nullptr);
  if (!resp.ok()) return resp.err;
  BodyCloser closer(resp.value);
  return checkRespCode(resp.value.statusCode, {204});
}

Result<bool> Bucket::IsObjectExist(const std::string& objectKey) const {
  auto resp = internal::Do(*this, "HEAD", objectKey, "", "", {}, nullptr);
  BodyCloser closer(resp.value);
  // A HEAD answer carries no error document, so a missing object is told by its status alone.
  if (resp.value.statusCode == 404) return {false, Error()};
  if (!resp.ok()) return {false, resp.err};
  if (Error err = checkRespCode(resp.value.statusCode, {200})) return {false, err};
  return {true, Error()};
}

}  // namespace zuq
