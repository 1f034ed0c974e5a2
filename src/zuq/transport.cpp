// The transport's front end: the checks a request passes before a backend sends it, which
// redirects a plain GET follows and where to, the framing an answer must have to be handed on, the
// answer's head parser and body reader, and the error texts every backend words its failures
// with. A backend runs one exchange per call and decides none of this.
#include "zuq/transport.h"

#include <cctype>
#include <cstdint>

#include "zuq/cancel.h"
#include "zuq/http_text.h"
#include "zuq/shown_text.h"
#include "zuq/transport_backend.h"
#include "zuq/transport_phrases.h"
#include "zuq/url.h"

namespace zuq {

namespace {

class BodyReader : public Reader {
 public:
  explicit BodyReader(std::unique_ptr<BodySource> source) : source_(std::move(source)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (!source_) return {0, Error::Text("http: read on closed response body")};
    if (n == 0) return {0, Error()};
    return source_->read(buf, n);
  }
  Error Close() override {
    source_.reset();
    return Error();
  }

 private:
  std::unique_ptr<BodySource> source_;
};

// The values of a header as an error text shows them: joined by ", ", control bytes and bytes
// beyond ASCII as \xNN, cut after 64 bytes.
std::string shownValues(const std::vector<std::string>& values) {
  static const char* hex = "0123456789abcdef";
  std::string joined;
  for (const std::string& v : values) joined += (joined.empty() ? "" : ", ") + v;
  std::string out;
  for (size_t i = 0; i < joined.size() && i < 64; ++i) {
    const unsigned char c = static_cast<unsigned char>(joined[i]);
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return "\"" + out + (joined.size() > 64 ? "...\"" : "\"");
}

// The one length every Content-Length value names: each value a comma-separated list of runs
// of digits (two fields are the list of both), empty members passed over. false when a member
// is not a run of digits, is too large, or differs from another.
bool oneLength(const std::vector<std::string>& values, int64_t* length) {
  bool any = false;
  int64_t n = -1;
  for (const std::string& v : values) {
    size_t start = 0;
    while (start <= v.size()) {
      size_t comma = v.find(',', start);
      if (comma == std::string::npos) comma = v.size();
      const std::string member = trimSpace(std::string_view(v).substr(start, comma - start));
      start = comma + 1;
      if (member.empty()) continue;
      int64_t m = 0;
      for (char c : member) {
        if (c < '0' || c > '9') return false;
        if (m > (INT64_MAX - (c - '0')) / 10) return false;
        m = m * 10 + (c - '0');
      }
      if (any && m != n) return false;
      any = true;
      n = m;
    }
  }
  *length = n;
  return any;
}

// Whether an answer with this status sends the next request to its Location. 300 leaves the
// choice to the user, 304 is no move at all; 303 asks for a GET without body, which every
// request followed here is.
bool followed(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The URL the redirect from `from` to `location` leads to: the reference resolved against `from`
// (spaces and bytes beyond ASCII escaped first, as browsers do), or why it cannot be followed.
Result<std::string> redirectTarget(const std::string& from, const std::string& location) {
  static const char* hex = "0123456789ABCDEF";
  std::string ref;
  for (char ch : location) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == ' ' || c >= 0x80) {
      ref += '%';
      ref += hex[c >> 4];
      ref += hex[c & 15];
    } else {
      ref += ch;
    }
  }
  auto refuse = [](const std::string& why) {
    return Result<std::string>{"", Error::Text(std::string(kBadLocationText) + ": " + why)};
  };
  Result<URL> base = ParseURL(from);
  Result<URL> r = ParseURL(ref);
  // A parse error quotes the text: its password is masked first.
  if (!r.ok()) return refuse(ParseURL(MaskSecrets(ref)).err.message());
  if (!base.ok()) return refuse(ParseURL(MaskSecrets(from)).err.message());
  const URL next = ResolveReference(base.value, r.value);
  if (std::string why = checkRequest(next.Scheme, next.Host, requestTargetOf(next)); !why.empty()) {
    return refuse(why);
  }
  return {next.String(), Error()};
}

// Why a plain GET of `url` may not be sent (it does not parse, or checkRequest refuses it), or ""
// when it may. The path and query are checked as written, before the path is sent escaped.
std::string getRefused(const std::string& url) {
  Result<URL> u = ParseURL(url);
  if (!u.ok()) return u.err.message();  // it quotes the URL: the caller masks the text
  return checkRequest(u.value.Scheme, u.value.Host, url.substr(0, url.find('#')));
}

// The answer handed to the caller, or the error of one whose framing cannot be trusted (the
// exchange then ends with that error). `shownURL` and `redirectFrom` as the error texts show them.
Result<Response> accept(BackendAnswer a, const std::string& method, const std::string& shownURL,
                        const std::string& redirectFrom) {
  if (std::string why = framingError(method, a.response); !why.empty()) {
    Error err = Error::Text(exchangeErrorText(method, shownURL, why, redirectFrom));
    a.body->drop(err.message());
    return {Response{}, err};
  }
  a.response.body = bodyReader(std::move(a.body));
  return {std::move(a.response), Error()};
}

}  // namespace

std::string requestErrorText(const std::string& method, const std::string& url,
                             const std::string& text) {
  // The URL, and a Host text or reason quoting it, may hold a password or a signature.
  return MaskSecrets(methodOp(method) + " \"" + url + "\": " + text);
}

std::string checkRequest(const std::string& scheme, const std::string& host,
                         const std::string& target) {
  if (!validRequestTarget(target)) {
    return "invalid request target: it holds a control character or a space";
  }
  if (scheme != "http" && scheme != "https") {
    return "unsupported protocol scheme \"" + scheme + "\"";
  }
  if (host.empty()) return "no Host in request URL";
  if (!validHost(host)) return "invalid Host header \"" + host + "\"";
  return "";
}

Result<Response> roundTrip(const HttpRequest& req) {
  const std::string url = escapeTargetText(req.scheme + "://" + req.host + req.target);
  auto fail = [&](const std::string& text) {
    return Result<Response>{Response{}, Error::Text(requestErrorText(req.method, url, text))};
  };
  if (TransfersCancelled()) return fail(kCancelledText);
  if (std::string why = checkRequest(req.scheme, req.host, req.target); !why.empty()) {
    return fail(why);
  }
  for (const auto& [name, value] : req.headers) {
    if (!validHeaderName(name)) return fail("invalid header field name \"" + name + "\"");
    if (!validHeaderValue(value)) return fail("invalid header field value for \"" + name + "\"");
  }
  Result<BackendAnswer> a = backendRoundTrip(req, url);
  if (!a.ok()) return {Response{}, a.err};
  return accept(std::move(a.value), req.method, url, "");
}

// Redirects are followed here, the same way whichever backend runs the exchanges: one exchange
// per hop, each with its own record and time limits.
Result<Response> httpGet(const std::string& url, const TransportLimits& limits,
                         TransferObserver* observer) {
  std::string current = url, previous;
  for (int hop = 0;; ++hop) {
    const std::string shown = escapeTargetText(MaskSecrets(current));
    if (TransfersCancelled()) {
      return {Response{}, Error::Text(exchangeErrorText("GET", shown, kCancelledText, previous))};
    }
    if (std::string why = getRefused(current); !why.empty()) {
      return {Response{}, Error::Text(exchangeErrorText("GET", shown, why, previous))};
    }
    Result<BackendAnswer> a = backendGet(current, limits, observer, hop, previous);
    if (!a.ok()) return {Response{}, a.err};
    const Response& head = a.value.response;
    const std::string location = head.headers.Get("Location");
    if (!followed(head.statusCode) || location.empty() || !framingError("GET", head).empty()) {
      return accept(std::move(a.value), "GET", shown, previous);
    }
    Result<std::string> next{"", Error()};
    if (hop == kMaxRedirects) {
      next.err = Error::Text(kTooManyRedirectsText);
    } else {
      next = redirectTarget(current, location);
    }
    if (!next.ok()) {
      Error err = Error::Text(exchangeErrorText("GET", shown, next.err.message(), previous));
      a.value.body->drop(err.message());
      return {Response{}, err};
    }
    a.value.body->drop("");  // a redirect's body is not read
    previous = current;
    current = next.value;
  }
}

ExchangeRecord::ExchangeRecord(TransferObserver* observer, const std::string& method,
                               const std::string& host, const std::string& path, int redirectHop)
    : observer_(observer) {
  if (observer_ == nullptr) return;
  facts_.method = method;
  facts_.host = host;
  facts_.path = path;
  facts_.redirectHop = redirectHop;
}

void ExchangeRecord::headArrived(int statusCode, const Header& headers,
                                 Clock::time_point firstByte) {
  if (observer_ == nullptr) return;
  facts_.localTimeAtHead = std::chrono::system_clock::now();
  facts_.statusCode = statusCode;
  facts_.serverDate = headers.Get("Date");
  facts_.contentLength = announcedLength(headers);
  if (facts_.firstByteMs < 0) facts_.firstByteMs = msAt(firstByte);
  observer_->answerArrived(facts_);
}

void ExchangeRecord::finish(const std::string& error) {
  if (observer_ == nullptr || !begun_ || finished_) return;
  finished_ = true;
  facts_.totalMs = msAt(Clock::now());
  facts_.error = error;
  observer_->requestDone(facts_);
}

int64_t announcedLength(const Header& headers) {
  int64_t n = -1;
  return oneLength(headers.Values("Content-Length"), &n) ? n : -1;
}

std::string framingError(const std::string& method, const Response& answer) {
  const int s = answer.statusCode;
  // These answers end with their head whatever it says; a transfer coding frames the body itself.
  if (method == "HEAD" || s / 100 == 1 || s == 204 || s == 304) return "";
  if (answer.headers.Has("Transfer-Encoding") || !answer.headers.Has("Content-Length")) return "";
  const std::vector<std::string>& values = answer.headers.Values("Content-Length");
  int64_t n = -1;
  if (oneLength(values, &n)) return "";
  return std::string(kMalformedAnswerText) + ": Content-Length " + shownValues(values) +
         " is not one length in digits";
}

std::string requestTargetOf(const URL& u) {
  std::string target = u.EscapedPath();
  if (target.empty() || target[0] != '/') target = "/" + target;
  if (u.ForceQuery || !u.RawQuery.empty()) target += "?" + u.RawQuery;
  return target;
}

std::unique_ptr<Reader> bodyReader(std::unique_ptr<BodySource> source) {
  return std::make_unique<BodyReader>(std::move(source));
}

void HeadParser::line(std::string_view line) {
  if (line.substr(0, 5) == "HTTP/") {
    fields_.clear();
    size_t sp = line.find(' ');
    std::string rest = sp == std::string_view::npos ? "" : std::string(line.substr(sp + 1));
    rest.erase(0, rest.find_first_not_of(' '));
    status_ = rest;
    statusCode_ = 0;
    for (size_t i = 0; i < rest.size() && i < 3 && std::isdigit((unsigned char)rest[i]); ++i) {
      statusCode_ = statusCode_ * 10 + (rest[i] - '0');
    }
  } else if (line.empty()) {
    return;
  } else if ((line[0] == ' ' || line[0] == '\t') && !fields_.empty()) {
    std::string& value = fields_.back().second;  // a folded continuation line
    value += ' ';
    value += trimSpace(line);
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    fields_.emplace_back(trimSpace(line.substr(0, colon)), trimSpace(line.substr(colon + 1)));
  }
}

void HeadParser::lines(std::string_view head) {
  while (!head.empty()) {
    size_t end = head.find("\r\n");
    line(head.substr(0, end));
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
  }
}

bool HeadParser::hasField(const std::string& name) const {
  const std::string key = Header::CanonicalKey(name);
  for (const auto& field : fields_) {
    if (Header::CanonicalKey(field.first) == key) return true;
  }
  return false;
}

Header HeadParser::takeHeaders() {
  Header headers;
  for (auto& [name, value] : fields_) headers.Add(name, std::move(value));
  fields_.clear();
  return headers;
}

std::string exchangeErrorText(const std::string& method, const std::string& url,
                              const std::string& text, const std::string& redirectFrom) {
  std::string s = requestErrorText(method, url, text);
  if (!redirectFrom.empty()) {
    s += MaskSecrets(" (reached by a redirect from \"" + redirectFrom + "\")");
  }
  return s;
}

std::string dialErrorText(const std::string& addr, const std::string& detail) {
  return std::string(kDialPhrase) + " tcp" + (addr.empty() ? "" : " " + addr) + ": " + detail;
}

std::string unknownHostText(const std::string& hostname) {
  return dialErrorText("", "lookup " + hostname + ": " + kUnknownHostText);
}

std::string lookupTimeoutText(const std::string& hostname, std::chrono::milliseconds limit) {
  return dialErrorText("", "lookup " + hostname + ": i/o timeout (name resolution " +
                               kTimedOutPhrase + " after " + durationText(limit) + ")");
}

std::string connectTimeoutText(const std::string& addr, std::chrono::milliseconds limit) {
  return dialErrorText(addr, std::string("i/o timeout (connect ") + kTimedOutPhrase + " after " +
                                 durationText(limit) + ")");
}

std::string connErrorText(const char* op, const std::string& conn, const std::string& detail) {
  return std::string(op) + " tcp " + conn + ": " + detail;
}

std::string writeTimeoutText(const std::string& conn, std::chrono::milliseconds limit) {
  return connErrorText(
      "write", conn,
      "i/o timeout (the server took no request data for " + durationText(limit) + ")");
}

std::string headTimeoutText(bool begun, std::chrono::milliseconds limit) {
  // A head that began to arrive and then dripped is told apart from no answer at all.
  const std::string what = begun ? "the head did not complete within " : "none within ";
  return "timeout awaiting response headers (" + what + durationText(limit) +
         " after the request was sent)";
}

std::string answerTimeoutText(const std::string& conn, std::chrono::milliseconds limit) {
  return connErrorText("read", conn, "i/o timeout (no answer for " + durationText(limit) + ")");
}

std::string readTimeoutText(const std::string& conn, std::chrono::milliseconds limit) {
  return connErrorText("read", conn, "i/o timeout (no data for " + durationText(limit) + ")");
}

std::string bodyEndedEarlyText(int64_t left) {
  return "zuq: the request body ended " + std::to_string(left) +
         " bytes before its announced length";
}

std::string unexpectedEofText(const std::string& detail) {
  return "unexpected EOF (" + detail + ")";
}

std::string withDetail(const char* text, const std::string& detail) {
  return detail.empty() ? text : text + (": " + detail);
}

}  // namespace zuq
