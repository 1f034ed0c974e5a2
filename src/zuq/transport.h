// HTTP/1.1 exchanges over libcurl (WinHTTP on Windows): one request on a connection of its own,
// the answer's head returned as soon as it arrives and its body handed over as a stream that pulls
// bytes from the connection while the caller reads (a bounded buffer; a large body never sits in
// memory).
//
// Two users: roundTrip sends a storage request exactly as built (request target, Host line,
// headers and body framing given by the caller), with the storage time limits, no proxy and no
// redirects; httpGet is a plain GET (redirects followed, the limits given, no proxy).
// An answer whose head the connection cut short, or whose Content-Length is not one length, is
// an error, never an answer.
// Certificates are always verified. Each call is independent; calls may run on several threads.
// A request target holding a control character or a space is refused before anything is sent,
// and once the run is cancelled (zuq/cancel.h) every exchange ends with an error.
#ifndef ZUQ_TRANSPORT_H_
#define ZUQ_TRANSPORT_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zuq/error.h"
#include "zuq/header.h"
#include "zuq/io.h"
#include "zuq/transfer_observer.h"

namespace zuq {

// Time limits of one exchange; zero means no limit of our own.
struct TransportLimits {
  // Name resolution, TCP connect and TLS handshake together.
  std::chrono::milliseconds connect{0};
  // Each wait for the connection to take or deliver bytes (request body, response body).
  std::chrono::milliseconds readWrite{0};
  // Waiting for the response head after the last request byte was sent.
  std::chrono::milliseconds header{0};
  // The read limit after the request was written (applies while waiting for the head).
  std::chrono::milliseconds longWait{0};
};

struct HttpRequest {
  std::string method;  // upper case
  std::string scheme;  // "http" or "https"
  std::string host;    // host[:port] as it goes into the Host line
  std::string target;  // path and query, sent exactly as given
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order, as given
  // The body, read from its current position; nullptr for none. Not owned, not closed.
  Reader* body = nullptr;
  int64_t bodyBytes = 0;  // exactly this many bytes are sent from body
  bool chunked = false;   // chunked transfer coding; else Content-Length: bodyBytes
  // Send "Content-Length: 0" for a request without body (as for POST and PUT).
  bool emptyLength = false;
  TransportLimits limits;
  // Told about the exchange (zuq/transfer_observer.h); none when null. Not owned: it must outlive
  // the answer's body, whose end (or closing, or dropping) ends the exchange.
  TransferObserver* observer = nullptr;
};

// The answer to one request, as the transport hands it over and the library's operations use
// it (zuq/response.h maps it to a result or an error).
struct Response {
  int statusCode = 0;
  std::string status;  // code and reason phrase as received, e.g. "404 Not Found"
  Header headers;
  // The body; read it, then Close it (or drop it) to release the connection. For status 400-505
  // handleResponse puts in its place a reader over the bytes it has read.
  std::unique_ptr<Reader> body;
  // When the head of the (final) answer had arrived.
  std::chrono::steady_clock::time_point headerTime;
};

// Sends one storage request. Errors name the method and URL and say what failed, e.g.
// Put "http://b.host/k": dial tcp 127.0.0.1:9: connect: connection refused
Result<Response> roundTrip(const HttpRequest& req);

// `Put "url": text`: an error of a request, led by its method and URL.
std::string requestErrorText(const std::string& method, const std::string& url,
                             const std::string& text);

// A plain GET of `url` with the given time limits (longWait aside), following the Location of
// a 301, 302, 303, 307 or 308 answer (resolved against the URL answered) up to 10 times; any
// other answer, a 300 among them, is the answer. A failure after a redirect names the URL that
// failed and the one that redirected to it. `observer`, when not null, is told about every
// exchange, redirects included.
Result<Response> httpGet(const std::string& url, const TransportLimits& limits,
                         TransferObserver* observer = nullptr);

}  // namespace zuq

#endif  // ZUQ_TRANSPORT_H_
