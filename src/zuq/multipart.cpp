/*
 * Implements the multipart-upload operations on Bucket, plus the file split and the
 * completion-body helpers. Every request goes through internal::Do. Part uploads funnel into
 * sendPart, which sends either a caller's stream capped by limitReader or a SectionReader window
 * over a freshly opened file (via sendWindow), and returns the ETag header. Completion sorts the
 * caller's parts, serialises them with completeMultipartUploadXML, and decodes the answer through
 * decodeBody as initiation does. Abort only checks for a 204.
 */
#include "zuq/multipart.h"

#include <algorithm>

#include "platform/text.h"
#include "zuq/bucket.h"
#include "zuq/conn.h"
#include "zuq/io.h"
#include "zuq/mime.h"
#include "zuq/option.h"
#include "zuq/response.h"
#include "zuq/xml.h"

namespace zuq {

namespace {
// Upper bound on parts per upload: SplitFileByPartSize refuses a file once its full parts alone
// reach this count.
const int64_t kMaxParts = 10000;

// The Char production of XML 1.0: tab, LF, CR and code points from 0x20 up, minus the surrogates
// 0xD800-0xDFFF and 0xFFFE/0xFFFF.
bool isXmlChar(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

void appendEscapedXml(std::string& out, const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    // The loop advances only by len, so decodeUtf8 must report at least one byte per step.
    const auto [r, len] = platform::decodeUtf8(text, i);
    const size_t start = i;
    i += len;
    switch (r) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      // Tab, LF and CR are legal characters but are written as references, because an XML reader
      // normalises raw CR and CRLF to LF.
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        if (isXmlChar(r)) {
          // Copies the character's original bytes rather than re-encoding r, so valid UTF-8 passes
          // through byte for byte.
          out.append(text, start, i - start);
        } else {
          out += "\xEF\xBF\xBD";  // U+FFFD: keeps the document well formed
        }
    }
  }
}
// Yields at most `remaining` bytes of another reader.
class limitReader : public Reader {
 public:
  // A negative limit counts as 0, so such a reader yields nothing.
  limitReader(Reader& r, int64_t n) : r_(r), remaining_(n < 0 ? 0 : n) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // Once the limit is spent, reads return zero bytes and no error without touching the wrapped
    // reader. For example, a 16-byte source read with n = 10 is left at byte 10.
    if (remaining_ <= 0) return {0, Error()};
    if (static_cast<int64_t>(n) > remaining_) n = static_cast<size_t>(remaining_);
    auto got = r_.Read(buf, n);
    // Counts whatever the wrapped reader delivered, even when it came with an error.
    remaining_ -= static_cast<int64_t>(got.value);
    return got;
  }

 private:
  Reader& r_;
  int64_t remaining_;
};

// Decodes a successful answer's body and closes it.
Error decodeBody(Response& resp, const std::string& root, const std::vector<XmlField>& fields) {
  Result<std::string> body = readResponseBody(resp);
  if (!body.ok()) return body.err;
  // Each field pairs an element name under root with the string it fills.
  return xmlUnmarshal(body.value, root, fields);
}

void closeBody(Response& resp) {
  if (resp.body) (void)resp.body->Close();  // releases the connection; nothing to lose
}

std::string partParams(int partNumber, const std::string& uploadID) {
  return "partNumber=" + std::to_string(partNumber) + "&uploadId=" + uploadID;
}

// Sends one part whose body is `body` and takes its ETag.
Result<zuq::UploadPart> sendPart(const Bucket& bucket, const InitiateMultipartUploadResult& imur,
                                 Reader& body, int partNumber, const std::vector<Option>& options) {
  const std::string params = partParams(partNumber, imur.UploadID);
  // The same query string goes to both parameters of Do. options carry any extra headers; file
  // parts pass none.
  auto resp = internal::Do(bucket, "PUT", imur.Key, params, params, options, &body);
  if (!resp.ok()) return {zuq::UploadPart{}, resp.err};
  zuq::UploadPart part;
  part.PartNumber = partNumber;
  // The ETag header is kept verbatim, quotes included, and is read before the body is closed.
  part.ETag = resp.value.headers.Get("ETag");
  closeBody(resp.value);
  return {part, Error()};
}

// Sends the window [offset, offset+size) of an open file as a part and closes the file. The
// window is streamed: digested in one pass and sent in a second from the same offset, so a part
// never sits in memory whole. A file that no longer holds the whole window fails the part.
Result<zuq::UploadPart> sendWindow(const Bucket& bucket, const InitiateMultipartUploadResult& imur,
                                   File& file, int64_t offset, int64_t size, int partNumber) {
  // A negative size becomes an empty window.
  SectionReader window(&file, offset, size < 0 ? 0 : size);
  // The file is closed whatever sendPart returned.
  auto part = sendPart(bucket, imur, window, partNumber, {});
  (void)file.Close();  // opened for reading: closing loses nothing
  return part;
}

}  // namespace

Result<std::vector<FileChunk>> SplitFileByPartSize(const std::string& fileName, int64_t chunkSize) {
  Result<std::vector<FileChunk>> res;
  // Checked before the file is opened, so a bad size reports "chunkSize invalid" even for a
  // missing file.
  if (chunkSize <= 0) {
    res.err = Error::Text("chunkSize invalid");
    return res;
  }
  auto file = File::Open(fileName);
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
  const int64_t size = info.value.size;
  // Only full parts count against the limit. With chunkSize 102400, a file of 10000*102400 bytes
  // gives chunkN 10000 and is refused; one byte less gives 9999 full parts plus a 102399-byte last
  // part.
  const int64_t chunkN = size / chunkSize;
  if (chunkN >= kMaxParts) {
    res.err = Error::Text("Too many parts, please increase part size.");
    return res;
  }
  for (int64_t i = 0; i < chunkN; ++i) {
    // Parts are numbered from 1, and part i+1 starts at i*chunkSize. chunkN is below kMaxParts
    // here, so the int cast stays in range.
    res.value.push_back(FileChunk{static_cast<int>(i + 1), i * chunkSize, chunkSize});
  }
  // For example, size 250 with chunk 100 gives chunkN 2, so parts start at 0 and 100, and this
  // adds part 3 at 200 with 50 bytes. Size 0 gives no parts.
  if (size % chunkSize != 0) {
    res.value.push_back(
        FileChunk{static_cast<int>(chunkN + 1), chunkN * chunkSize, size % chunkSize});
  }
  return res;
}

void sortUploadParts(std::vector<UploadPart>& parts) {
  // The sort is stable, so parts that share a number keep the order they were given in.
  std::stable_sort(parts.begin(), parts.end(), [](const UploadPart& a, const UploadPart& b) {
    return a.PartNumber < b.PartNumber;
  });
}

std::string completeMultipartUploadXML(const std::vector<UploadPart>& parts) {
  std::string out = "<CompleteMultipartUpload>";
  for (const auto& p : parts) {
    out += "<Part><PartNumber>";
    // Numbers need no escaping; only the ETag goes through appendEscapedXml.
    out += std::to_string(p.PartNumber);
    out += "</PartNumber><ETag>";
    appendEscapedXml(out, p.ETag);
    out += "</ETag></Part>";
  }
  out += "</CompleteMultipartUpload>";
  return out;
}

Result<InitiateMultipartUploadResult> Bucket::InitiateMultipartUpload(
    const std::string& objectKey, const std::vector<Option>& options) const {
  // The content type is chosen from the object key and placed before the caller's options, so a
  // ContentType the caller passes wins. For example, "dir/data.txt" announces text/plain.
  auto resp = internal::Do(*this, "POST", objectKey, "uploads", "uploads",
                           addContentType(options, {objectKey}), nullptr);
  if (!resp.ok()) return {InitiateMultipartUploadResult{}, resp.err};
  InitiateMultipartUploadResult r;
  Error err = decodeBody(resp.value, "InitiateMultipartUploadResult",
                         {{"Bucket", &r.Bucket}, {"Key", &r.Key}, {"UploadId", &r.UploadID}});
  return {r, err};
}

Result<zuq::UploadPart> Bucket::UploadPartFromFile(const InitiateMultipartUploadResult& imur,
                                                   const std::string& filePath,
                                                   int64_t startPosition, int64_t partSize,
                                                   int partNumber) const {
  auto file = File::Open(filePath);
  if (!file.ok()) return {zuq::UploadPart{}, file.err};
  auto info = file.value->Stat();
  if (!info.ok()) return {zuq::UploadPart{}, info.err};
  // A part asked for more than the file holds is what it holds from startPosition.
  const int64_t size = std::max<int64_t>(
      0, std::min(partSize, info.value.size - std::max<int64_t>(startPosition, 0)));
  // Example: for a 209800-byte file with startPosition 204800 and partSize 102400, 5000 bytes
  // remain, so a 5000-byte part is sent. A start past the end gives a size of 0.
  return sendWindow(*this, imur, *file.value, startPosition, size, partNumber);
}

Result<zuq::UploadPart> uploadPartWindow(const Bucket& bucket,
                                         const InitiateMultipartUploadResult& imur,
                                         const std::string& filePath, int64_t offset, int64_t size,
                                         int partNumber) {
  auto file = File::Open(filePath);
  if (!file.ok()) return {zuq::UploadPart{}, file.err};
  // No clamping against the file's size here: offset and size go to sendWindow exactly as given.
  return sendWindow(bucket, imur, *file.value, offset, size, partNumber);
}

Result<zuq::UploadPart> Bucket::UploadPart(const InitiateMultipartUploadResult& imur,
                                           Reader& reader, int64_t size, int partNumber) const {
  // Stream parts announce ContentLength(size), and limitReader keeps the reader from sending more
  // than that; file parts announce no length.
  limitReader body(reader, size);
  return sendPart(*this, imur, body, partNumber, {ContentLength(size)});
}

Result<CompleteMultipartUploadResult> Bucket::CompleteMultipartUpload(
    const InitiateMultipartUploadResult& imur, std::vector<zuq::UploadPart>& parts) const {
  // The list is sorted in place, so the caller sees it reordered and the body lists parts in
  // ascending number.
  sortUploadParts(parts);
  BytesReader body(completeMultipartUploadXML(parts));
  const std::string params = "uploadId=" + imur.UploadID;
  // No options are passed; the body is the XML alone.
  auto resp = internal::Do(*this, "POST", imur.Key, params, params, {}, &body);
  if (!resp.ok()) return {CompleteMultipartUploadResult{}, resp.err};
  CompleteMultipartUploadResult r;
  Error err = decodeBody(
      resp.value, "CompleteMultipartUploadResult",
      {{"Location", &r.Location}, {"Bucket", &r.Bucket}, {"ETag", &r.ETag}, {"Key", &r.Key}});
  // r is returned alongside err either way, so callers must check the error before trusting its
  // fields.
  return {r, err};
}

Error Bucket::AbortMultipartUpload(const InitiateMultipartUploadResult& imur) const {
  const std::string params = "uploadId=" + imur.UploadID;
  auto resp = internal::Do(*this, "DELETE", imur.Key, params, params, {}, nullptr);
  if (!resp.ok()) return resp.err;
  // The body is closed before the status check, so the connection is released even when the status
  // is refused.
  closeBody(resp.value);
  // Only 204 counts as success; any other code, 200 included, becomes an error.
  return checkRespCode(resp.value.statusCode, {204});
}

}  // namespace zuq
