// Request execution: standard headers, body digest, signature, the transport.
#include "zuq/conn.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "zuq/digest.h"
#include "zuq/http_date.h"
#include "zuq/signing.h"
#include "zuq/transport.h"

namespace zuq {

namespace {

// A buffer for the digest pass, lent from a pool every thread shares: a buffer once written is
// lent again to the next request, whichever thread sends it, so a hundred part uploads fault in
// only as many as digest at the same moment. Never zeroed: every read overwrites what it hands
// back.
class digestBuffer {
 public:
  // Small, since a hundred part uploads may digest at once.
  static constexpr size_t kSize = 64 * 1024;

  digestBuffer() {
    std::lock_guard<std::mutex> lock(mu());
    if (!spare().empty()) {
      buf_ = std::move(spare().back());
      spare().pop_back();
    }
    if (!buf_) buf_.reset(new char[kSize]);
  }
  ~digestBuffer() {
    std::lock_guard<std::mutex> lock(mu());
    spare().push_back(std::move(buf_));
  }
  digestBuffer(const digestBuffer&) = delete;
  digestBuffer& operator=(const digestBuffer&) = delete;

  char* data() { return buf_.get(); }

 private:
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::unique_ptr<char[]>>& spare() {
    static auto* s = new std::vector<std::unique_ptr<char[]>>();  // lent until the process ends
    return *s;
  }
  std::unique_ptr<char[]> buf_;
};

std::string upper(std::string s) {
  for (char& c : s) {
    if ('a' <= c && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// "zuq: read PATH: " for a body read from a file, else "zuq: ".
std::string sourceText(const Reader& r) {
  const std::string source = r.Source();
  return source.empty() ? "zuq: " : "zuq: read " + source + ": ";
}

// The sending pass of a digested body: exactly the bytes digested. A body that now ends sooner
// is an error, so that the transport fails the request instead of completing it short.
class digestedBody : public Reader {
 public:
  digestedBody(Reader& r, int64_t bytes) : r_(r), total_(bytes), left_(bytes) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (left_ <= 0 || n == 0) return {0, Error()};
    if (static_cast<int64_t>(n) > left_) n = static_cast<size_t>(left_);
    Result<size_t> got = r_.Read(buf, n);
    if (!got.ok()) return got;
    if (got.value == 0) {
      return {
          0, Error::Text(sourceText(r_) + "the body ended after " + std::to_string(total_ - left_) +
                         " of the " + std::to_string(total_) + " bytes digested")};
    }
    left_ -= static_cast<int64_t>(got.value);
    return got;
  }
  std::string Source() const override { return r_.Source(); }

 private:
  Reader& r_;
  const int64_t total_;
  int64_t left_;
};

}  // namespace

Result<requestBody> handleBody(Request& req, Reader* data) {
  requestBody body;
  if (data == nullptr) {
    req.Headers.Set("Content-Length", "0");
    return {std::move(body), Error()};
  }
  const int64_t length = data->ContentLength();
  req.Headers.Set("Content-Length", std::to_string(length >= 0 ? length : 0));
  Md5 md5;
  if (data->Seekable()) {
    // Digest now, send later from the same offset: memory does not grow with the body.
    const int64_t start = data->Tell();
    digestBuffer buf;
    for (;;) {
      Result<size_t> got = data->Read(buf.data(), digestBuffer::kSize);
      if (!got.ok()) return {requestBody{}, got.err};  // a digest of part of it would pass
      if (got.value == 0) break;
      md5.update(buf.data(), got.value);
      body.bytes += static_cast<int64_t>(got.value);
    }
    if (Error err = data->Seek(start)) return {requestBody{}, err};
    body.reader = data;
  } else {
    Result<std::string> all = ReadAll(*data);
    if (!all.ok()) return {requestBody{}, all.err};
    md5.update(all.value.data(), all.value.size());
    body.bytes = static_cast<int64_t>(all.value.size());
    body.owned = std::make_unique<BytesReader>(std::move(all.value));
    body.reader = body.owned.get();
  }
  const std::string digest = md5.digest();
  req.Headers.Set("Content-MD5", base64Encode(reinterpret_cast<const unsigned char*>(digest.data()),
                                              digest.size()));
  if (length >= 0 && length != body.bytes) {
    return {requestBody{},
            Error::Text(sourceText(*data) + "the body holds " + std::to_string(body.bytes) +
                        " bytes, not the " + std::to_string(length) + " its length announces")};
  }
  body.chunked = length < 0 && body.bytes > 0;
  return {std::move(body), Error()};
}

namespace internal {

Result<Response> Do(const Bucket& bucket, const std::string& method, const std::string& objectName,
                    const std::string& urlParams, const std::string& subResource,
                    const std::vector<Option>& options, Reader* data) {
  std::map<std::string, std::string> headers;
  if (Error err = handleOptions(headers, options)) return {Response{}, err};
  return bucket.Client.Conn->Do(method, bucket.BucketName, objectName, urlParams, subResource,
                                headers, data);
}

Result<Response> Do(const Client& client, const std::string& method, const std::string& bucketName,
                    const std::string& urlParams, const std::string& subResource,
                    const std::map<std::string, std::string>& headers, Reader* data) {
  return client.Conn->Do(method, bucketName, "", urlParams, subResource, headers, data);
}

Result<Response> Conn::Do(const std::string& method, const std::string& bucketName,
                          const std::string& objectName, const std::string& urlParams,
                          const std::string& subResource,
                          const std::map<std::string, std::string>& headers, Reader* data) const {
  RequestURL uri = url->getURL(bucketName, objectName, urlParams);
  std::string resource = url->getResource(bucketName, objectName, subResource);
  return doRequest(method, uri, resource, headers, data);
}

Result<Response> Conn::doRequest(const std::string& method, const RequestURL& uri,
                                 const std::string& canonicalizedResource,
                                 const std::map<std::string, std::string>& headers,
                                 Reader* data) const {
  Request req;
  req.Method = upper(method);
  req.URL = uri;
  Result<requestBody> body = handleBody(req, data);
  if (!body.ok()) {
    return {Response{},
            Error::Text(requestErrorText(req.Method, uri.String(), body.err.message()))};
  }
  req.Headers.Set("Date", httpDate(std::chrono::system_clock::now()));
  req.Headers.Set("Host", config->Endpoint);  // recorded only: the Host line is the URL's
  req.Headers.Set("User-Agent", config->UserAgent);
  if (!config->SecurityToken.empty()) {
    req.Headers.Set("X-Zuq-Security-Token", config->SecurityToken);
  }
  for (const auto& [name, value] : headers) req.Headers.Set(name, value);
  signHeader(req, canonicalizedResource);

  HttpRequest wire;
  wire.method = req.Method;
  wire.scheme = uri.Scheme;
  wire.host = uri.Host;
  wire.target = uri.RawQuery.empty() ? uri.Path : uri.Path + "?" + uri.RawQuery;
  for (const auto& [name, values] : req.Headers.fields()) {
    // Framing and the Host line are the transport's own.
    if (name == "Host" || name == "Content-Length" || name == "Transfer-Encoding" ||
        name == "Trailer") {
      continue;
    }
    for (const std::string& value : values) wire.headers.emplace_back(name, value);
  }
  std::optional<digestedBody> sent;
  if (body.value.reader != nullptr) sent.emplace(*body.value.reader, body.value.bytes);
  wire.body = sent ? &*sent : nullptr;
  wire.bodyBytes = body.value.bytes;
  wire.chunked = body.value.chunked;
  wire.emptyLength = req.Method == "POST" || req.Method == "PUT" || req.Method == "PATCH";
  const HTTPTimeout& limits = config->HTTPTimeout;
  wire.limits = {limits.ConnectTimeout, limits.ReadWriteTimeout, limits.HeaderTimeout,
                 limits.LongTimeout};
  wire.observer = config->Observer.get();
  Result<Response> answer = roundTrip(wire);
  if (!answer.ok()) return {Response{}, answer.err};
  return handleResponse(std::move(answer.value));
}

}  // namespace internal

}  // namespace zuq
