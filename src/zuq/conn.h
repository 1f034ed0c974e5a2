// Request execution for the storage service: the URL builder (three URL forms and the canonical
// resource), the connection object that builds, signs and sends one request, and the mapping
// of an answer to a Response or an error (service error document, redirect, empty error body).
//
// Conn keeps no state between calls: every request has its own transport and connection, so
// several threads may call Do on one Conn at the same time.
#ifndef ZUQ_CONN_H_
#define ZUQ_CONN_H_

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zuq/conf.h"
#include "zuq/error.h"
#include "zuq/header.h"
#include "zuq/io.h"

namespace zuq {

// The answer to one request. The caller reads and closes `body`; the connection is released
// when the body is closed or destroyed. For status 400-505 the body re-reads bytes already read.
struct Response {
  int statusCode = 0;
  std::string status;  // code and reason phrase as received, e.g. "403 Forbidden"
  Header headers;
  std::unique_ptr<Reader> body;
};

// The URL forms of the endpoint.
enum urlKind { urlKindCname = 1, urlKindIP = 2, urlKindBucketHost = 3 };

// A request URL in parts; Path and RawQuery are sent exactly as they stand.
struct RequestURL {
  std::string Scheme;
  std::string Host;
  std::string Path;
  std::string RawQuery;

  // scheme "://" host path ["?" query]
  std::string String() const;
};

struct urlMaker {
  std::string Scheme;  // "http" or "https"
  std::string NetLoc;  // the endpoint without its scheme prefix, as written
  int Type = urlKindBucketHost;

  // Splits the endpoint into scheme and NetLoc and decides the URL form: an IP host wins over
  // the CNAME flag.
  void Init(const std::string& endpoint, bool isCname);
  // The request URL of an object (or of the bucket when `object` is empty); `params` is the raw
  // query. The key is escaped byte-wise ("/" too, space as "+"); the bucket is not.
  RequestURL getURL(const std::string& bucket, const std::string& object,
                    const std::string& params) const;
  // "/bucket/object[?sub]" with the raw key, or "/[?sub]" without a bucket.
  std::string getResource(const std::string& bucketName, const std::string& objectName,
                          const std::string& subResource) const;
};

// The object key escaped for a request path.
std::string escapeObjectKey(const std::string& key);

// A request as built and signed, before it goes to the transport.
struct Request {
  std::string Method;
  RequestURL URL;
  Header Headers;
};

class Conn {
 public:
  Conn(std::shared_ptr<Config> config, std::shared_ptr<urlMaker> url)
      : config(std::move(config)), url(std::move(url)) {}

  // Sends one request for the bucket/object and returns its answer. `urlParams` is the query
  // (without "?"), `subResource` the text signed after "?", `headers` extra request headers
  // (replacing generated ones of the same name), `data` the body or nullptr; the body is read
  // but neither closed nor owned. Errors: the transport's error (no response); for status
  // 400-505 and 300-307 a response together with its error (see handleResponse).
  Result<Response> Do(const std::string& method, const std::string& bucketName,
                      const std::string& objectName, const std::string& urlParams,
                      const std::string& subResource,
                      const std::map<std::string, std::string>& headers, Reader* data) const;

  Result<Response> doRequest(const std::string& method, const RequestURL& uri,
                             const std::string& canonicalizedResource,
                             const std::map<std::string, std::string>& headers, Reader* data) const;

  // Sets "Authorization" from the request's method, Content-MD5, Content-Type, Date, x-zuq-*
  // headers and the canonical resource.
  void signHeader(Request& req, const std::string& canonicalizedResource) const;

  std::shared_ptr<Config> config;
  std::shared_ptr<urlMaker> url;
};

// The canonical "x-zuq-" headers: lower-cased names sorted byte-wise, "name:value\n" each.
struct headerSorter {
  std::vector<std::string> Keys;
  std::vector<std::string> Vals;

  size_t Len() const { return Vals.size(); }
  bool Less(size_t i, size_t j) const { return Keys[i] < Keys[j]; }
  void Swap(size_t i, size_t j);
  void Sort();
};
headerSorter newHeaderSorter(const std::map<std::string, std::string>& m);

// The exact text that signHeader signs.
std::string stringToSign(const Request& req, const std::string& canonicalizedResource);
// Base64 of HMAC-SHA1(key, data).
std::string hmacSha1Base64(const std::string& key, const std::string& data);
// Base64 (standard alphabet, padded) of the MD5 digest of the bytes.
std::string md5Base64(const std::string& bytes);
// Base64, standard alphabet, padded.
std::string base64Encode(const unsigned char* data, size_t n);

// A request body as it goes on the wire: the reader to send from (the caller's, rewound after
// the digest pass, or an in-memory copy of a reader that cannot seek), its byte count, and the
// framing (chunked when the body has bytes but announces no length).
struct requestBody {
  Reader* reader = nullptr;
  std::unique_ptr<Reader> owned;
  int64_t bytes = 0;
  bool chunked = false;
};

// Sets "Content-Length" (the announced length, "0" when unknown or no body) and, for a body,
// "Content-MD5" of its bytes. A seekable body is digested in a first pass and sent in a second
// from the same offset (doRequest then sends exactly the bytes digested, and fails the request
// when the body ends sooner); any other reader is read whole into memory. Fails, before anything
// is sent, on a read error and when a body announces a length its bytes do not match.
Result<requestBody> handleBody(Request& req, Reader* data);

// The date form of the "Date" header: "Mon, 02 Jan 2006 15:04:05 GMT".
std::string httpDate(std::chrono::system_clock::time_point t);

// Maps an answer: 400-505 reads the body whole and makes a ServiceError (or the "without a
// response body" error, or an error quoting the start of a body that is not an error document);
// 300-307 is the "service returned" error; anything else is a plain response.
Result<Response> handleResponse(Response resp);

// The most of an answer's body kept in memory: an error document or a result document.
inline constexpr size_t kMaxKeptAnswer = 1 << 20;

// Reads the body to its end and closes it, whatever happens. A body longer than kMaxKeptAnswer
// is not read further: the error says the answer was too large and names its status.
Result<std::string> readResponseBody(Response& resp);

// Decodes the service's error document; StatusCode and RequestID come from the answer.
Result<ServiceError> serviceErrFromXML(const std::string& body, int statusCode,
                                       const std::string& requestID);

// One field of a record read from an XML document by its element name.
struct XmlField {
  std::string element;
  std::string* text = nullptr;
  int64_t* number = nullptr;
};
// Reads `body` to its end (at most kMaxKeptAnswer bytes) and decodes the document: the root element
// must be `root`; each listed child element fills its field; other elements are ignored.
Error xmlUnmarshal(Reader& body, const std::string& root, const std::vector<XmlField>& fields);
Error xmlUnmarshal(const std::string& body, const std::string& root,
                   const std::vector<XmlField>& fields);
// Stores an element's text in its field; a number field takes a decimal integer (surrounding
// white space allowed) and fails with the integer-parse error otherwise.
Error setXmlField(const XmlField& field, const std::string& text);

// None when respCode is allowed, else an UnexpectedStatusCodeError.
Error checkRespCode(int respCode, const std::vector<int>& allowed);

}  // namespace zuq

#endif  // ZUQ_CONN_H_
