// The transport's front end: the checks a request passes before a backend sends it, the answer's
// head parser and body reader, and the error texts every backend words its failures with.
#include "zuq/transport.h"

#include <cctype>
#include <charconv>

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

Result<HttpResponse> roundTrip(const HttpRequest& req) {
  const std::string url = escapeTargetText(req.scheme + "://" + req.host + req.target);
  auto fail = [&](const std::string& text) {
    return Result<HttpResponse>{HttpResponse{},
                                Error::Text(requestErrorText(req.method, url, text))};
  };
  if (TransfersCancelled()) return fail(kCancelledText);
  if (std::string why = checkRequest(req.scheme, req.host, req.target); !why.empty()) {
    return fail(why);
  }
  for (const auto& [name, value] : req.headers) {
    if (!validHeaderName(name)) return fail("invalid header field name \"" + name + "\"");
    if (!validHeaderValue(value)) return fail("invalid header field value for \"" + name + "\"");
  }
  return backendRoundTrip(req, url);
}

Result<HttpResponse> httpGet(const std::string& url, const TransportLimits& limits,
                             TransferObserver* observer) {
  if (TransfersCancelled()) {
    return {HttpResponse{}, Error::Text(requestErrorText("GET", MaskSecrets(url), kCancelledText))};
  }
  return backendHttpGet(url, limits, observer);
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
  const std::string text = headers.Get("Content-Length");
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && n >= 0 ? n : -1;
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
