// What the transport's front end (transport.cpp) shares with its backends (transport_curl.cpp,
// transport_winhttp.cpp); internal to the library. The front end checks a request and hands it to
// the backend's entry point; the backends build answers with the head parser and the body reader
// offered here, and word their errors with the texts below, so that a failure reads the same
// whichever system the exchange ran on. The functions are pure and safe from several threads; a
// HeadParser or BodySource belongs to one exchange and is used by one thread at a time.
#ifndef ZUQ_TRANSPORT_BACKEND_H_
#define ZUQ_TRANSPORT_BACKEND_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zuq/transport.h"
#include "zuq/url.h"

namespace zuq {

class BodySource;

// An answer whose head is in, as a backend hands it to the front end: the head in `response`
// (its body not set) and the exchange, from which the body is read.
struct BackendAnswer {
  Response response;
  std::unique_ptr<BodySource> body;
};

// The backend's side of roundTrip, called only for what checkRequest accepts and while the run
// is not cancelled. `url` is the request's URL as its error texts show it.
Result<BackendAnswer> backendRoundTrip(const HttpRequest& req, const std::string& url);
// One exchange of a plain GET for `url`, a URL the front end has checked (it follows redirects
// too): the `hop`-th redirect followed, reached from `redirectFrom` ("" for the URL asked for),
// which its errors name.
Result<BackendAnswer> backendGet(const std::string& url, const TransportLimits& limits,
                                 TransferObserver* observer, int hop,
                                 const std::string& redirectFrom);

// The record of one exchange for the caller's observer (zuq/transfer_observer.h), kept by the
// backend that runs it; with no observer every call returns at once. The exchange's clock starts
// at begin(), when it is handed to the network: from then on it is reported exactly once, by
// finish() or, when its answer is dropped unfinished, by the destructor.
class ExchangeRecord {
 public:
  using Clock = std::chrono::steady_clock;

  // `host` as in the Host line, `path` the request target.
  ExchangeRecord(TransferObserver* observer, const std::string& method, const std::string& host,
                 const std::string& path, int redirectHop);
  ExchangeRecord(const ExchangeRecord&) = delete;
  ExchangeRecord& operator=(const ExchangeRecord&) = delete;
  ~ExchangeRecord() { finish(""); }

  bool observed() const { return observer_ != nullptr; }
  // The facts for the backend to fill in (phases, remote address).
  RequestFacts& facts() { return facts_; }
  // The exchange went to the network; its clock started at `start`.
  void begin(Clock::time_point start) {
    start_ = start;
    begun_ = true;
  }
  // Milliseconds from begin() to `t`.
  double msAt(Clock::time_point t) const {
    return std::chrono::duration<double, std::milli>(t - start_).count();
  }
  // Request body bytes read for sending; answer body bytes handed to the caller.
  void sent(size_t n) {
    if (observer_ == nullptr) return;
    facts_.bytesSent += static_cast<int64_t>(n);
    observer_->bytesMoved(static_cast<int64_t>(n), 0);
  }
  void received(size_t n) {
    if (observer_ == nullptr) return;
    facts_.bytesReceived += static_cast<int64_t>(n);
    observer_->bytesMoved(0, static_cast<int64_t>(n));
  }
  // The answer's head arrived (first byte at `firstByte`, unless the backend set it already):
  // its status, Date and announced length are noted and the observer is told.
  void headArrived(int statusCode, const Header& headers, Clock::time_point firstByte);
  // The exchange ended now; `error` says why it failed, or is empty. Only the first call counts,
  // and only after begin().
  void finish(const std::string& error);

 private:
  TransferObserver* observer_;
  RequestFacts facts_;
  Clock::time_point start_;
  bool begun_ = false;
  bool finished_ = false;
};

// The answer's Content-Length as a number; -1 when it has none or one that is not a length.
int64_t announcedLength(const Header& headers);

// Why the framing of an answer to `method` cannot be trusted, or "" when it can: a
// Content-Length that decides where the body ends (no Transfer-Encoding, an answer that has a
// body) must be one run of digits, the same value however often it is repeated.
std::string framingError(const std::string& method, const Response& answer);

// The request target of a URL: its path as written (at least "/") and its query.
std::string requestTargetOf(const URL& u);

// Why a request for scheme://host + target may not be sent (the request target holds a control
// character or a space, the scheme is not http or https, the host is missing or malformed), or ""
// when it may.
std::string checkRequest(const std::string& scheme, const std::string& host,
                         const std::string& target);

// An exchange whose answer's body is being read.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Reads up to n > 0 bytes of the body; 0 bytes and no error at its end.
  virtual Result<size_t> read(char* out, size_t n) = 0;
  // The answer is not handed on (a redirect followed, or framing that cannot be trusted): the
  // exchange ends now, failed with `error` unless that is empty.
  virtual void drop(const std::string& error) = 0;
};

// The answer's body as a Reader that pulls from `source`; Close ends the exchange.
std::unique_ptr<Reader> bodyReader(std::unique_ptr<BodySource> source);

// The answer's head, line by line and without line ends: a status line ("HTTP/1.1 200 OK")
// starts an answer afresh, header fields follow, and a line that begins with a space or a tab
// continues the field before it. Empty lines are passed over.
class HeadParser {
 public:
  void line(std::string_view line);
  // Every line of a head given whole, its lines ended by CR LF.
  void lines(std::string_view head);

  int statusCode() const { return statusCode_; }
  // Code and reason phrase as received, e.g. "404 Not Found".
  const std::string& status() const { return status_; }
  bool hasField(const std::string& name) const;
  // The fields received so far; the parser holds none afterwards.
  Header takeHeaders();

 private:
  int statusCode_ = 0;
  std::string status_;
  std::vector<std::pair<std::string, std::string>> fields_;
};

// The error texts of an exchange. `addr` is the address connected to ("host:port", "ip:port"),
// `conn` the connection ("local->remote", or the address before it is known), `limit` the time
// limit that ran out.

// `Get "url": text`, followed by ` (reached by a redirect from "from")` when a redirect from the
// URL `from` led here (its password masked).
std::string exchangeErrorText(const std::string& method, const std::string& url,
                              const std::string& text, const std::string& redirectFrom);
// "dial tcp ADDR: detail" ("dial tcp: detail" without an address).
std::string dialErrorText(const std::string& addr, const std::string& detail);
std::string unknownHostText(const std::string& hostname);
std::string lookupTimeoutText(const std::string& hostname, std::chrono::milliseconds limit);
std::string connectTimeoutText(const std::string& addr, std::chrono::milliseconds limit);
// "read tcp CONN: detail" for op "read".
std::string connErrorText(const char* op, const std::string& conn, const std::string& detail);
// The server took no request byte for `limit`.
std::string writeTimeoutText(const std::string& conn, std::chrono::milliseconds limit);
// No answer's head (or, when `begun`, no end of one) within `limit` after the request was sent.
std::string headTimeoutText(bool begun, std::chrono::milliseconds limit);
// No byte of an answer for `limit` after the request was sent.
std::string answerTimeoutText(const std::string& conn, std::chrono::milliseconds limit);
// No byte of the body for `limit`.
std::string readTimeoutText(const std::string& conn, std::chrono::milliseconds limit);
// The caller's request body ended `left` bytes short of its announced length.
std::string bodyEndedEarlyText(int64_t left);
// "unexpected EOF (detail)": the body ended before its announced end.
std::string unexpectedEofText(const std::string& detail);
// "text: detail", or the text alone without a detail.
std::string withDetail(const char* text, const std::string& detail);

inline constexpr char kNoAnswerText[] = "EOF (the server closed the connection without answering)";
// The connection ended after part of an answer's head, before the empty line that ends it.
inline constexpr char kHeadCutText[] = "the connection closed inside the answer's head";
inline constexpr char kHeadTooLargeText[] = "the answer's head is too large to read";
// httpGet follows this many redirects at most.
inline constexpr int kMaxRedirects = 10;
inline constexpr char kTooManyRedirectsText[] = "stopped after 10 redirects";
// Led by this, the reason a redirect's Location leads nowhere a GET can go.
inline constexpr char kBadLocationText[] = "redirect to a Location that cannot be followed";
inline constexpr char kMalformedAnswerText[] = "malformed HTTP response";
inline constexpr char kInvalidURLText[] = "invalid URL";

}  // namespace zuq

#endif  // ZUQ_TRANSPORT_BACKEND_H_
