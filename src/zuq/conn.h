// Internal. Request execution for the storage service: the connection object that builds, signs
// (signing.h) and sends one request for a URL (request_url.h), with the standard headers and the
// body's digest, and maps the answer to a Response or an error (response.h); and the requests of
// a bucket or a client, which go through it. Kept out of the public headers in namespace internal:
// a Client holds its Conn without showing it.
//
// Conn keeps no state between calls: every request has its own transport and connection, so
// several threads may call Do on one Conn at the same time.
#ifndef ZUQ_CONN_H_
#define ZUQ_CONN_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zuq/bucket.h"
#include "zuq/conf.h"
#include "zuq/error.h"
#include "zuq/header.h"
#include "zuq/io.h"
#include "zuq/request_url.h"
#include "zuq/response.h"

namespace zuq {

// A request as built and signed, before it goes to the transport.
struct Request {
  std::string Method;
  RequestURL URL;
  Header Headers;
};

namespace internal {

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

// The request of a bucket operation: applies the header options and sends the request for
// `objectName` of the bucket through its client's Conn. `data` is read, not owned or closed. An
// option's error returns no response.
Result<Response> Do(const Bucket& bucket, const std::string& method, const std::string& objectName,
                    const std::string& urlParams, const std::string& subResource,
                    const std::vector<Option>& options, Reader* data);

// A request that names no object (bucket or service level), with ready headers.
Result<Response> Do(const Client& client, const std::string& method, const std::string& bucketName,
                    const std::string& urlParams, const std::string& subResource,
                    const std::map<std::string, std::string>& headers, Reader* data);

}  // namespace internal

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

}  // namespace zuq

#endif  // ZUQ_CONN_H_
