// The WinHTTP side of the transport. Each exchange has a session of its own (so no connection is
// shared with another request), runs synchronously on the caller's thread, and hands the body
// over as a reader that pulls from the connection on each read.
//
// Time limits: the connect limit covers name resolution and connect; the read/write limit is the
// send and receive time-out of every single operation; the head must arrive within the smaller
// of `header` and `longWait` after the request was written. Request bodies are framed by their
// length (see send). Names under ".localhost" are
// loopback names and are connected to 127.0.0.1, with the Host line naming them as given.
// A cancelled run (zuq/cancel.h) is noticed before each WinHTTP call and between reads and
// writes; a call already waiting ends at its time limit.
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/wide.h"
#include "zuq/address.h"
#include "zuq/cancel.h"
#include "zuq/cert_win32.h"
#include "zuq/http_text.h"
#include "zuq/shown_text.h"
#include "zuq/tls_text.h"
#include "zuq/transport_backend.h"
#include "zuq/transport_winhttp.h"
#include "zuq/url.h"

namespace zuq {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct InternetCloser {
  void operator()(void* h) const {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// Where to connect for host[:port]; the port defaults by scheme.
struct Endpoint {
  std::string name;  // without brackets
  INTERNET_PORT port = 0;
  bool valid = true;  // false for a port that is not a number from 1 to 65535
};

Endpoint endpointOf(const std::string& hostport, bool https) {
  HostPort hp = SplitHostOptionalPort(hostport);
  Endpoint e{
      hp.host,
      static_cast<INTERNET_PORT>(https ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT),
      true};
  if (!hp.port.empty()) {
    unsigned port = 0;
    auto [end, ec] = std::from_chars(hp.port.data(), hp.port.data() + hp.port.size(), port);
    e.valid =
        ec == std::errc() && end == hp.port.data() + hp.port.size() && port > 0 && port <= 65535;
    e.port = static_cast<INTERNET_PORT>(e.valid ? port : 0);
  }
  // A colon left in a name without brackets ends a port that is not a number.
  if ((hostport.empty() || hostport[0] != '[') && e.name.find(':') != std::string::npos) {
    e.valid = false;
  }
  return e;
}

bool isLocalhostName(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!name.empty() && name.back() == '.') name.pop_back();
  const std::string suffix = ".localhost";
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

DWORD limitMs(milliseconds d) {
  return d.count() > 0 ? static_cast<DWORD>(d.count()) : static_cast<DWORD>(-1);
}

// `handshake`: the TCP connection is made and its TLS handshake not yet done.
enum class Phase { connect, handshake, write, head, read };

// "IP:PORT" ("[IP]:PORT" for IPv6) of a socket address; empty for another family.
std::string addressText(const SOCKADDR_STORAGE& a) {
  char ip[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    if (inet_ntop(AF_INET, &v4->sin_addr, ip, sizeof ip) == nullptr) return "";
    return std::string(ip) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  if (a.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    if (inet_ntop(AF_INET6, &v6->sin6_addr, ip, sizeof ip) == nullptr) return "";
    return std::string("[") + ip + "]:" + std::to_string(ntohs(v6->sin6_port));
  }
  return "";
}

// The errors of a refused secure connection, whose texts tell why it was refused.
bool isSecureFailure(DWORD err) {
  switch (err) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return true;
    default:
      return false;
  }
}

// The error text of a failed WinHTTP call in the given phase of the exchange. `conn` names the
// open connection ("local->remote", as the libcurl transport does); empty before it is known, when
// the host and port stand in. `secureFlags`: those of a secure-failure notice, else 0;
// `untrustedIssuer`: the authority of a refused certificate that no trusted one vouches for.
std::string winhttpErrorText(DWORD err, Phase phase, const std::string& hostport,
                             const std::string& conn, const TransportLimits& limits,
                             DWORD secureFlags, const std::string& untrustedIssuer) {
  const std::string& peer = conn.empty() ? hostport : conn;
  if (isSecureFailure(err)) return winhttpTlsErrorText(err, secureFlags, hostport, untrustedIssuer);
  switch (err) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return unknownHostText(SplitHostOptionalPort(hostport).host);
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      return dialErrorText(hostport,
                           "connectex: No connection could be made because the target machine "
                           "actively refused it.");
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // Wine passes the socket's own code through
      switch (phase) {
        case Phase::connect:
          return connectTimeoutText(hostport, limits.connect);
        case Phase::handshake:
          return tlsHandshakeStalledText(hostport, peer, limits.connect);
        case Phase::write:
          return writeTimeoutText(peer, limits.readWrite);
        case Phase::head: {
          bool header = limits.header.count() > 0 &&
                        (limits.longWait.count() == 0 || limits.header <= limits.longWait);
          if (header) return headTimeoutText(false, limits.header);
          if (limits.longWait.count() > 0) return answerTimeoutText(peer, limits.longWait);
          return readTimeoutText(peer, limits.readWrite);
        }
        case Phase::read:
          return readTimeoutText(peer, limits.readWrite);
      }
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
    case WSAECONNABORTED:
      if (phase == Phase::read) return unexpectedEofText("the connection was closed or reset");
      if (phase == Phase::write) return connErrorText("write", peer, "connection reset by peer");
      return kNoAnswerText;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return kMalformedAnswerText;
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      return kHeadTooLargeText;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL:
      return kInvalidURLText;
    default:
      break;
  }
  return "WinHTTP error " + std::to_string(err);
}

// One exchange. What the caller's observer learns of it comes from WinHTTP's status notices
// (Wine's among them, see fillPhases) and the connection's addresses.
class Exchange : public BodySource {
 public:
  Exchange(std::string method, std::string url, std::string hostport, TransportLimits limits,
           TransferObserver* observer, const std::string& target, int hop)
      : method_(std::move(method)),
        url_(escapeTargetText(MaskSecrets(url))),
        hostport_(std::move(hostport)),
        limits_(limits),
        record_(observer, method_, hostport_, target, hop) {}

  // Reports the end of the exchange (once), with `err` as its error when it failed.
  void end(const Error& err) {
    if (!record_.observed()) return;
    fillPhases();
    record_.finish(err.message());
  }

  Error fail(DWORD err, Phase phase) const {
    // Windows tells of the TCP connection before its handshake (Wine only after it).
    if (phase == Phase::connect && https_ && connected_.load() != 0 && sending_.load() == 0) {
      phase = Phase::handshake;
    }
    return failText(winhttpErrorText(err, phase, hostport_, conn_, limits_, secureFlags_.load(),
                                     isSecureFailure(err) ? untrustedIssuer() : std::string()));
  }

  // Who issued a refused certificate that no authority this machine trusts vouches for, read from
  // the refused request where WinHTTP keeps the certificate (Wine does not); the request is never
  // sent again without verification to learn it.
  std::string untrustedIssuer() const {
    PCCERT_CONTEXT cert = nullptr;
    DWORD size = sizeof cert;
    if (!request_ ||
        !WinHttpQueryOption(request_.get(), WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) ||
        !cert) {
      return "";
    }
    const Win32CertificateJudgement j =
        Win32JudgeServerCertificate(cert, SplitHostOptionalPort(hostport_).host);
    CertFreeCertificateContext(cert);
    return j.untrustedAuthority ? j.authority : "";
  }
  Error failText(const std::string& text) const {
    return Error::Text(exchangeErrorText(method_, url_, text, redirectFrom_));
  }
  // This exchange follows a redirect from `url`: its errors say so.
  void redirectedFrom(const std::string& url) { redirectFrom_ = url; }

  // Opens the session, the connection and the request. `target` is sent as given.
  Error open(bool https, const std::string& target) {
    session_.reset(WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session_) return fail(GetLastError(), Phase::connect);
    DWORD readWrite = limitMs(limits_.readWrite);
    WinHttpSetTimeouts(session_.get(), static_cast<int>(limitMs(limits_.connect)),
                       static_cast<int>(limitMs(limits_.connect)), static_cast<int>(readWrite),
                       static_cast<int>(readWrite));
    Endpoint to = endpointOf(hostport_, https);
    if (!to.valid) return failText(dialErrorText("", "address " + hostport_ + ": invalid port"));
    std::string connectTo = isLocalhostName(to.name) ? "127.0.0.1" : to.name;
    connect_.reset(WinHttpConnect(session_.get(), platform::widen(connectTo).c_str(), to.port, 0));
    if (!connect_) return fail(GetLastError(), Phase::connect);
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                  (https ? WINHTTP_FLAG_SECURE : 0);
    request_.reset(WinHttpOpenRequest(connect_.get(), platform::widen(method_).c_str(),
                                      platform::widen(target).c_str(), L"HTTP/1.1",
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request_) return fail(GetLastError(), Phase::connect);
    // Why a secure connection was refused comes only as a notice, and so do the phases.
    https_ = https;
    DWORD_PTR self = reinterpret_cast<DWORD_PTR>(this);
    WinHttpSetOption(request_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &self, sizeof self);
    DWORD notices = WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;
    // A stalled handshake is told from a stalled connect by the notices.
    if (record_.observed() || https) {
      notices |= WINHTTP_CALLBACK_FLAG_RESOLVE_NAME | WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
                 WINHTTP_CALLBACK_FLAG_SEND_REQUEST;
    }
    WinHttpSetStatusCallback(request_.get(), &Exchange::onStatus, notices, 0);
    // Redirects are the front end's to follow, one exchange each, whichever backend runs them.
    DWORD disable = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    // One exchange per connection, the plain GET's included: a connection kept for a later
    // exchange would be one the server may already have closed.
    disable |= WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(request_.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    milliseconds head{0};
    for (milliseconds d : {limits_.header, limits_.longWait}) {
      if (d.count() > 0 && (head.count() == 0 || d < head)) head = d;
    }
    DWORD headLimit = limitMs(head);
    if (headLimit != static_cast<DWORD>(-1)) {
      WinHttpSetOption(request_.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headLimit,
                       sizeof headLimit);
    }
    if (isLocalhostName(to.name) || connectTo != to.name) {
      addHeader("Host: " + hostport_);
    }
    return Error();
  }

  bool addHeader(const std::string& line) {
    std::wstring w = platform::widen(line);
    return WinHttpAddRequestHeaders(request_.get(), w.c_str(), static_cast<DWORD>(w.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE) != FALSE;
  }

  // Sends the head and the body (exactly bodyBytes from `body`), then waits for the answer's
  // head. A body goes with its Content-Length, never chunked: WinHTTP as Wine implements it
  // announces "Content-Length: 0" beside a chunked coding and sends no body, and the caller always
  // knows the byte count (it has digested the body). A failure ends the exchange.
  Error send(Reader* body, int64_t bodyBytes, bool announceLength) {
    Error err = sendOnce(body, bodyBytes, announceLength);
    if (err) end(err);
    return err;
  }

  // Status, reason phrase and header fields of the answer. A head that did not end with its
  // empty line is no answer: the exchange ends with the error.
  Error readHead(Response& resp) {
    DWORD size = 0;
    WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF,
                        WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF,
                             WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      raw.clear();
    } else {
      raw.resize(size / sizeof(wchar_t));
    }
    // WinHTTP hands over a head cut short as if it were whole; what it kept of the head tells
    // them apart: a whole one ends with the empty line, one cut off by the connection's end with
    // its last line, and one whose reading stopped at a line that is no header field inside it.
    if (!raw.ends_with(L"\r\n\r\n")) {
      headTime_ = {};  // the first byte here is that of a complete head, and none came
      Error err = failText(raw.ends_with(L"\r\n")
                               ? std::string(kHeadCutText)
                               : std::string(kMalformedAnswerText) +
                                     ": a line of the answer's head is not a header field");
      end(err);
      return err;
    }
    HeadParser head;
    head.lines(platform::narrow(raw));
    resp.statusCode = head.statusCode();
    resp.status = head.status();
    resp.headers = head.takeHeaders();
    resp.headerTime = headTime_;
    expectBodyBytes(resp);
    if (record_.observed()) {
      fillPhases();
      record_.headArrived(resp.statusCode, resp.headers, headTime_);
    }
    return Error();
  }

  Result<size_t> read(char* out, size_t n) override {
    Result<size_t> got = readSome(out, n);
    if (got.value > 0) record_.received(got.value);
    if (!got.ok() || got.value == 0) end(got.err);
    return got;
  }

  // The answer is not handed on: the exchange ends, failed when `error` says why.
  void drop(const std::string& error) override {
    done_ = true;
    end(error.empty() ? Error() : Error::Text(error));
  }

 private:
  Error sendOnce(Reader* body, int64_t bodyBytes, bool announceLength) {
    DWORD total = 0;
    if (body != nullptr || announceLength) {
      total = static_cast<DWORD>(bodyBytes);
      if (bodyBytes > 0xFFFFFFFELL) {
        addHeader("Content-Length: " + std::to_string(bodyBytes));
        total = WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH;
      }
    }
    if (TransfersCancelled()) return failText(kCancelledText);
    record_.begin(Clock::now());
    if (!WinHttpSendRequest(request_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, total, 0)) {
      return fail(GetLastError(), Phase::connect);
    }
    rememberConnection();
    if (body != nullptr) {
      // Not zeroed: every byte sent from it was read into it first.
      constexpr size_t kSendBuffer = 64 * 1024;
      auto buf = std::make_unique_for_overwrite<char[]>(kSendBuffer);
      int64_t left = bodyBytes;
      while (left > 0) {
        if (TransfersCancelled()) return failText(kCancelledText);
        size_t want = static_cast<size_t>(std::min<int64_t>(left, kSendBuffer));
        Result<size_t> got = body->Read(buf.get(), want);
        if (!got.ok()) return failText(got.err.message());
        if (got.value == 0) {
          return failText(bodyEndedEarlyText(left));
        }
        if (Error err = write(buf.get(), got.value)) return err;
        record_.sent(got.value);
        left -= static_cast<int64_t>(got.value);
      }
      bodySent_ = bodyBytes > 0;
    }
    sentAt_ = Clock::now();
    if (TransfersCancelled()) return failText(kCancelledText);
    if (!WinHttpReceiveResponse(request_.get(), nullptr)) {
      return fail(GetLastError(), Phase::head);
    }
    headTime_ = Clock::now();
    return Error();
  }

  // Notes the open connection's addresses for the error texts of later phases.
  void rememberConnection() {
    WINHTTP_CONNECTION_INFO info{};
    info.cbSize = sizeof info;
    DWORD size = sizeof info;
    if (!WinHttpQueryOption(request_.get(), WINHTTP_OPTION_CONNECTION_INFO, &info, &size)) return;
    std::string local = addressText(info.LocalAddress), remote = addressText(info.RemoteAddress);
    if (!local.empty() && !remote.empty()) conn_ = local + "->" + remote;
    remote_ = remote;
  }

  Error write(const char* data, size_t n) {
    while (n > 0) {
      DWORD put = 0;
      DWORD chunk = n > (1u << 20) ? (1u << 20) : static_cast<DWORD>(n);
      if (!WinHttpWriteData(request_.get(), data, chunk, &put)) {
        return fail(GetLastError(), Phase::write);
      }
      data += put;
      n -= put;
    }
    return Error();
  }

  Result<size_t> readSome(char* out, size_t n) {
    if (done_) return {0, Error()};
    if (TransfersCancelled()) {
      done_ = true;
      return {0, Error::Text(kCancelledText)};
    }
    // Ask what has arrived first: a read of more may wait for the whole amount (as Wine's does),
    // which a slow body would stretch without end.
    DWORD ready = 0;
    if (!WinHttpQueryDataAvailable(request_.get(), &ready)) {
      done_ = true;
      return {0, fail(GetLastError(), Phase::read)};
    }
    DWORD got = 0;
    DWORD want = n > (1u << 20) ? (1u << 20) : static_cast<DWORD>(n);
    if (ready > 0 && ready < want) want = ready;
    if (!WinHttpReadData(request_.get(), out, want, &got)) {
      done_ = true;
      return {0, fail(GetLastError(), Phase::read)};
    }
    received_ += got;
    if (got == 0) {
      done_ = true;
      // WinHTTP ends a body cut short like a complete one; the announced length tells them apart.
      if (expected_ >= 0 && received_ < expected_) {
        return {0, failText(unexpectedEofText("transfer closed with " +
                                              std::to_string(expected_ - received_) +
                                              " bytes remaining to read"))};
      }
    }
    return {got, Error()};
  }

  static void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                DWORD length) {
    if (context == 0) return;
    auto* x = reinterpret_cast<Exchange*>(context);
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        if (info != nullptr && length >= sizeof(DWORD)) {
          x->secureFlags_ |= *static_cast<const DWORD*>(info);
        }
        break;
      case WINHTTP_CALLBACK_STATUS_NAME_RESOLVED:
        stamp(x->resolved_);
        break;
      case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
        stamp(x->connected_);
        break;
      case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
        stamp(x->sending_);
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
        stamp(x->headSent_);
        break;
      default:
        break;
    }
  }

  // Notes the first time a notice came. The notices of a synchronous request come on the calling
  // thread, but WinHTTP does not promise it.
  static void stamp(std::atomic<Clock::rep>& at) {
    Clock::rep none = 0;
    at.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
  }
  static Clock::time_point when(const std::atomic<Clock::rep>& at) {
    return Clock::time_point(Clock::duration(at.load()));
  }

  // The phases as far as they are known now: the name resolved and the connection made (notices),
  // the request begun (a notice; for https the TLS handshake is done by then), the request
  // written, and the answer's head complete, which stands for its first byte (Wine notifies
  // RESPONSE_RECEIVED before any byte has come). Wine notifies CONNECTED_TO_SERVER only once the
  // TLS handshake is done, so there the connect phase includes the handshake and the TLS phase
  // ends right after it; a refused handshake leaves both unknown.
  void fillPhases() {
    RequestFacts& f = record_.facts();
    auto ms = [this](const std::atomic<Clock::rep>& at) {
      return at.load() == 0 ? -1.0 : record_.msAt(when(at));
    };
    f.nameLookupMs = ms(resolved_);
    f.connectMs = ms(connected_);
    f.tlsMs = https_ ? ms(sending_) : -1;
    // Without a body the request's head is all of it: Wine's WinHttpSendRequest waits for the
    // answer's head before it returns in that case, so the notice tells when it was sent.
    if (sentAt_ == Clock::time_point{}) {
      f.requestSentMs = -1;
    } else {
      f.requestSentMs = !bodySent_ && headSent_.load() != 0 ? ms(headSent_) : record_.msAt(sentAt_);
    }
    f.firstByteMs = headTime_ == Clock::time_point{} ? -1 : record_.msAt(headTime_);
    if (f.remoteAddress.empty() && !remote_.empty()) {
      if (Result<HostPort> hp = SplitHostPort(remote_); hp.ok()) {
        f.remoteAddress = hp.value.host;
        f.remotePort = std::atoi(hp.value.port.c_str());
      }
    }
  }

  // Notes the body length the answer announces, when it has one (no chunked coding, and an answer
  // that carries a body at all).
  void expectBodyBytes(const Response& resp) {
    expected_ = -1;
    const int s = resp.statusCode;
    if (method_ == "HEAD" || s / 100 == 1 || s == 204 || s == 304) return;
    if (resp.headers.Has("Transfer-Encoding")) return;
    expected_ = announcedLength(resp.headers);
  }

  std::string method_, url_, hostport_;
  std::string conn_;          // "local->remote" once connected
  std::string redirectFrom_;  // the URL whose answer redirected here, if one did
  TransportLimits limits_;
  // Closed in reverse order: request, connection, session.
  InternetHandle session_, connect_, request_;
  Clock::time_point headTime_;
  bool done_ = false;
  int64_t expected_ = -1;  // announced body length; -1 when unknown
  int64_t received_ = 0;
  std::atomic<DWORD> secureFlags_{0};  // of a secure-failure notice

  ExchangeRecord record_;
  bool https_ = false;
  std::string remote_;        // "ip:port" of the connection, once known
  Clock::time_point sentAt_;  // the whole request was written; zero until then
  bool bodySent_ = false;     // with a body of its own
  // When the notices came (steady clock ticks); 0 until then.
  std::atomic<Clock::rep> resolved_{0}, connected_{0}, sending_{0}, headSent_{0};
};

Result<BackendAnswer> answer(std::unique_ptr<Exchange> x) {
  BackendAnswer a;
  if (Error err = x->readHead(a.response)) return {BackendAnswer{}, err};
  a.body = std::move(x);
  return {std::move(a), Error()};
}

}  // namespace

// A refused secure connection. WinHTTP's error number alone may not say why; the flags of its
// secure-failure notice do (Wine sends no such notice and reports every refusal as a secure
// channel error), and so does an untrusted issuer found in the certificate that arrived.
std::string winhttpTlsErrorText(unsigned long err, unsigned long flags, const std::string& hostport,
                                const std::string& untrustedIssuer) {
  std::string detail = "WinHTTP error " + std::to_string(err);
  if (flags != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(flags));
    detail += ", secure failure flags " + std::string(hex);
  }
  const std::string name = SplitHostOptionalPort(hostport).host;
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) || err == ERROR_WINHTTP_SECURE_INVALID_CA ||
      (flags == 0 && err == ERROR_WINHTTP_SECURE_CHANNEL_ERROR && !untrustedIssuer.empty())) {
    return tlsFailureText(TlsFailure::kUnknownIssuer, name, detail, untrustedIssuer);
  }
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) ||
      err == ERROR_WINHTTP_SECURE_CERT_CN_INVALID) {
    return tlsFailureText(TlsFailure::kNameMismatch, name, detail);
  }
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) ||
      err == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID) {
    return tlsFailureText(TlsFailure::kExpired, name, detail);
  }
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) ||
      err == ERROR_WINHTTP_SECURE_CERT_REVOKED) {
    return tlsFailureText(TlsFailure::kOther, name, "the certificate was revoked; " + detail);
  }
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) ||
      err == ERROR_WINHTTP_SECURE_CERT_REV_FAILED) {
    return tlsFailureText(TlsFailure::kOther, name,
                          "the certificate's revocation could not be checked; " + detail);
  }
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) ||
      err == ERROR_WINHTTP_SECURE_INVALID_CERT) {
    return tlsFailureText(TlsFailure::kOther, name, "the certificate is invalid; " + detail);
  }
  if (err == ERROR_WINHTTP_SECURE_CHANNEL_ERROR && flags == 0) {
    // Wine reports a refused certificate this way too, without a notice of the reason.
    detail = "the server's certificate was refused or no secure channel could be agreed; " + detail;
  }
  return tlsFailureText(TlsFailure::kHandshake, hostport, detail);
}

Result<BackendAnswer> backendRoundTrip(const HttpRequest& req, const std::string& url) {
  auto x = std::make_unique<Exchange>(req.method, url, req.host, req.limits, req.observer,
                                      req.target.empty() ? "/" : req.target, 0);
  if (Error err = x->open(req.scheme == "https", req.target.empty() ? "/" : req.target)) {
    return {BackendAnswer{}, err};
  }
  for (const auto& [name, value] : req.headers) x->addHeader(name + ": " + value);
  if (req.body == nullptr && req.emptyLength) x->addHeader("Content-Length: 0");
  if (Error err = x->send(req.body, req.body ? req.bodyBytes : 0, req.emptyLength)) {
    return {BackendAnswer{}, err};
  }
  return answer(std::move(x));
}

Result<BackendAnswer> backendGet(const std::string& url, const TransportLimits& limits,
                                 TransferObserver* observer, int hop,
                                 const std::string& redirectFrom) {
  // The front end has checked the URL.
  const URL u = ParseURL(url).value;
  auto x =
      std::make_unique<Exchange>("GET", url, u.Host, limits, observer, requestTargetOf(u), hop);
  x->redirectedFrom(redirectFrom);
  if (Error err = x->open(u.Scheme == "https", requestTargetOf(u))) {
    return {BackendAnswer{}, err};
  }
  if (Error err = x->send(nullptr, 0, false)) return {BackendAnswer{}, err};
  return answer(std::move(x));
}

}  // namespace zuq
