// The libcurl side of the transport. Each exchange owns one multi handle and one easy handle
// and is driven from the caller's thread: Do drives it until the answer's head is in, then the
// body reader drives it on each read. While a read waits, libcurl's body bytes are copied straight
// into the reader's buffer, and the connection pauses once that is full; body bytes that come when
// no read waits (with the head) are kept in a buffer of about 1 MiB at most, beyond which the
// connection pauses too. So memory stays bounded and a body is copied once on its way.
//
// Time limits are ours, checked between polls: the connect limit is libcurl's connect timeout;
// a request body that the server takes no byte of for readWrite is a write time-out; the head
// must start arriving within `header` (and `longWait`) after the last request byte went out;
// each read of the body that waits readWrite without a byte is a read time-out. A poll sleeps
// until the connection moves, libcurl's own next timer or the nearest of our limits; a cancelled
// run (zuq/cancel.h) wakes it through a pipe every poll watches, and is also noticed in libcurl's
// progress callback. What a failure means is worded by curl_errors.h.
//
// The handles of a storage exchange are kept by its thread for the next one (curl_easy_reset in
// between), so a worker sending many parts allocates them and their buffers once; each request
// still gets a connection of its own, and no lookup or TLS handshake is kept for a later one.
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include "zuq/address.h"
#include "zuq/cancel.h"
#include "zuq/cert_openssl.h"
#include "zuq/curl_errors.h"
#include "zuq/http_text.h"
#include "zuq/shown_text.h"
#include "zuq/transport_backend.h"
#include "zuq/url.h"

namespace zuq {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct EasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiCleanup {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistCleanup {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using MultiPtr = std::unique_ptr<CURLM, MultiCleanup>;
using SlistPtr = std::unique_ptr<curl_slist, SlistCleanup>;

// A pipe that becomes readable once the run is cancelled and stays so until it resumes: every
// poll watches its read end, and the cancellation writes to it (write is async-signal-safe).
int cancelPipe[2] = {-1, -1};

void wakeWaiters() {
  const int saved = errno;  // may run in a signal handler
  const char byte = 1;
  (void)!write(cancelPipe[1], &byte, 1);
  errno = saved;
}

// Empties the pipe of a cancellation the run has been resumed from.
void drainCancelPipe() {
  char bytes[64];
  while (read(cancelPipe[0], bytes, sizeof bytes) > 0) {
  }
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (pipe2(cancelPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
      SetCancelWaker(wakeWaiters);
      if (TransfersCancelled()) wakeWaiters();  // cancelled before the waker was set
    }
  });
}

// The handles of a finished storage exchange, kept for the thread's next one.
struct SpareHandles {
  MultiPtr multi;
  EasyPtr easy;
};
thread_local SpareHandles spare;

// The certificate check's record of who issued a certificate that no trusted authority signed:
// libcurl tells only that verification failed, and the issuer's name is what shows a proxy or
// security product that replaced the service's certificate.
int issuerSlot() {
  static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

int noteUntrustedIssuer(int ok, X509_STORE_CTX* store) {
  if (ok || !OpenSslUntrustedAuthority(X509_STORE_CTX_get_error(store))) return ok;
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  if (ssl == nullptr || cert == nullptr) return ok;
  auto* issuer = static_cast<std::string*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), issuerSlot()));
  if (issuer != nullptr && issuer->empty()) *issuer = OpenSslNameText(X509_get_issuer_name(cert));
  return ok;
}

// libcurl sets up each connection's TLS context with verification on; the check keeps its
// verdict and only notes the issuer on the way.
CURLcode onSslContext(CURL*, void* context, void* issuer) {
  auto* ctx = static_cast<SSL_CTX*>(context);
  SSL_CTX_set_ex_data(ctx, issuerSlot(), issuer);
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &noteUntrustedIssuer);
  return CURLE_OK;
}

constexpr size_t kBufferHigh = 1 << 20;  // pause receiving above this many unread bytes
constexpr long kCurlBuffer = 512 * 1024;
// The answer to a request that sends a body is a head and a short document at most.
constexpr long kCurlAnswerBuffer = CURL_MAX_WRITE_SIZE;
// Upload buffer: small, since a hundred part uploads may run at once.
constexpr long kCurlUploadBuffer = 64 * 1024;
// No limit of our own to wake for.
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// host[:port] of a URL, without user information.
std::string hostportOf(const std::string& url) {
  Result<URL> u = ParseURL(url);
  return u.ok() ? u.value.Host : "";
}

std::string joinAddr(const char* ip, long port) {
  if (ip == nullptr || *ip == '\0') return "";
  return JoinHostPort(ip, std::to_string(port));
}

// One exchange: a request and its answer. The exchange a redirect led to names the URL that
// redirected (`redirectFrom`) in its error texts.
class Transfer : public BodySource {
 public:
  Transfer(std::string method, std::string url, std::string hostport, TransportLimits limits,
           bool plainGet, TransferObserver* observer, const std::string& target, int hop,
           std::string redirectFrom)
      : method_(std::move(method)),
        url_(MaskSecrets(url)),
        hostport_(std::move(hostport)),
        limits_(limits),
        plainGet_(plainGet),
        record_(observer, method_, hostport_, target, hop),
        redirectFrom_(std::move(redirectFrom)) {}

  // An answer dropped before its end ends its exchange: the record reports it as it goes.
  ~Transfer() override {
    if (added_) curl_multi_remove_handle(multi_.get(), easy_.get());
    if (!plainGet_ && easy_ && multi_ && !spare.easy) {
      curl_easy_reset(easy_.get());                         // drops its pointers into this exchange
      curl_easy_setopt(easy_.get(), CURLOPT_NOSIGNAL, 1L);  // for its cleanup at the thread's end
      spare.easy = std::move(easy_);
      spare.multi = std::move(multi_);
    }
    easy_.reset();
    multi_.reset();
    headerList_.reset();
  }

  // Prepares the handles; `body` is read from its current position.
  Error setup(const std::string& curlURL, const std::string* target,
              const std::vector<std::string>& headerLines, Reader* body, int64_t bodyBytes,
              bool upload, bool chunked) {
    globalInit();
    if (!plainGet_ && spare.easy) {
      easy_ = std::move(spare.easy);
      multi_ = std::move(spare.multi);
    } else {
      easy_.reset(curl_easy_init());
      multi_.reset(curl_multi_init());
    }
    if (!easy_ || !multi_) return Error::Text("zuq: cannot start an HTTP transfer");
    CURL* h = easy_.get();
    body_ = body;
    bodyLeft_ = bodyBytes;
    bodyEof_ = !upload || (!chunked && bodyBytes == 0);
    for (const std::string& line : headerLines) {
      curl_slist* next = curl_slist_append(headerList_.get(), line.c_str());
      if (next == nullptr) return Error::Text("zuq: out of memory for request headers");
      if (!headerList_) headerList_.reset(next);
    }
    curl_easy_setopt(h, CURLOPT_URL, curlURL.c_str());
    if (target != nullptr) curl_easy_setopt(h, CURLOPT_REQUEST_TARGET, target->c_str());
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, upload ? kCurlAnswerBuffer : kCurlBuffer);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kCurlUploadBuffer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList_.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Transfer::onPrereq);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &Transfer::onTlsStart);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    // Redirects are the front end's to follow, one exchange per hop.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    if (!plainGet_) {
      // Fresh connection, closed afterwards: nothing is shared between requests, though the
      // handles are.
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
      curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
    if (limits_.connect.count() > 0) {
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
    }
    if (upload) {
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &Transfer::onRead);
      curl_easy_setopt(h, CURLOPT_READDATA, this);
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE,
                       static_cast<curl_off_t>(chunked ? -1 : bodyBytes));
      if (method_ != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_.c_str());
    } else if (method_ == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method_ == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_.c_str());
    }
    // libcurl times the phases from when the handle is added; the record's clock starts first.
    const Clock::time_point start = Clock::now();
    if (curl_multi_add_handle(multi_.get(), h) != CURLM_OK) {
      return Error::Text("zuq: cannot start an HTTP transfer");
    }
    added_ = true;
    record_.begin(start);
    return Error();
  }

  // Drives the exchange until the answer's head is in (and the request body is sent, unless
  // the server has refused it). The error names the method and URL; the exchange ends with it.
  Error driveHead() {
    Error err = driveHeadOnce();
    if (err) end(err);
    return err;
  }

  int statusCode() const { return head_.statusCode(); }
  const std::string& status() const { return head_.status(); }
  Header takeHeaders() { return std::move(headers_); }
  Clock::time_point headTime() const { return headTime_; }

  // The answer is not handed on: the exchange ends, failed when `error` says why.
  void drop(const std::string& error) override {
    end(error.empty() ? Error() : Error::Text(error));
  }

 private:
  Error driveHeadOnce() {
    for (;;) {
      perform();
      if (headDone_ && (bodyEof_ || head_.statusCode() >= 300 || done_)) break;
      if (done_) {
        // libcurl ends a head that the connection cut short like a whole one; only the empty
        // line that ends a head makes it one.
        if (err_.ok() && headStarted_) err_ = Error::Text(kHeadCutText);
        if (err_.ok()) err_ = Error::Text("EOF (the connection closed before an answer)");
        return prefixed(err_);
      }
      if (TransfersCancelled()) return prefixed(fail(Error::Text(kCancelledText)));
      Clock::time_point now = Clock::now();
      Clock::time_point deadline = kNoDeadline;
      if (sent_ && !bodyEof_) {
        if (limits_.readWrite.count() > 0) {
          Clock::time_point limit = lastUpProgress_ + limits_.readWrite;
          if (now >= limit) {
            return prefixed(fail(Error::Text(writeTimeoutText(conn(), limits_.readWrite))));
          }
          deadline = std::min(deadline, limit);
        }
      } else if (sent_ && !headDone_) {
        if (limits_.header.count() > 0) {
          Clock::time_point limit = uploadEnd_ + limits_.header;
          if (now >= limit) {
            return prefixed(fail(Error::Text(headTimeoutText(headStarted_, limits_.header))));
          }
          deadline = std::min(deadline, limit);
        }
        if (limits_.longWait.count() > 0) {
          Clock::time_point limit = uploadEnd_ + limits_.longWait;
          if (now >= limit) {
            return prefixed(fail(Error::Text(answerTimeoutText(conn(), limits_.longWait))));
          }
          deadline = std::min(deadline, limit);
        }
      }
      poll(deadline);
    }
    body_ = nullptr;  // the caller's body may go away once the answer is handed over
    return Error();
  }

 public:
  // Reads body bytes: those kept from earlier first, otherwise whatever the connection brings
  // while this read waits, written into `out` by onWrite.
  Result<size_t> read(char* out, size_t n) override {
    if (n == 0) return {0, Error()};
    if (unread() > 0) {
      size_t k = std::min(n, unread());
      std::memcpy(out, buf_.get() + bufHead_, k);
      bufHead_ += k;
      record_.received(k);
      return {k, Error()};
    }
    bufHead_ = bufTail_ = 0;
    Result<size_t> got = readInto(out, n);
    want_ = nullptr;  // onWrite must not reach the caller's buffer after this read
    if (got.ok()) record_.received(got.value);
    return got;
  }

 private:
  // Drives the connection until bytes arrive in `out` (n > 0, nothing kept), the body ends or
  // fails, the run is cancelled or the read waits readWrite without a byte.
  Result<size_t> readInto(char* out, size_t n) {
    want_ = out;
    wantLen_ = n;
    wantGot_ = 0;
    const Clock::time_point start = Clock::now();
    while (wantGot_ == 0) {
      if (done_) {
        end(err_);
        return {0, err_};
      }
      if (TransfersCancelled()) {
        end(fail(Error::Text(kCancelledText)));
        return {0, err_};
      }
      if (paused_) {
        paused_ = false;
        curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
        continue;
      }
      perform();
      if (wantGot_ > 0 || done_) continue;
      Clock::time_point now = Clock::now();
      Clock::time_point deadline = kNoDeadline;
      if (limits_.readWrite.count() > 0) {
        Clock::time_point limit = std::max(start, lastRecv_) + limits_.readWrite;
        if (now >= limit) {
          end(fail(Error::Text(readTimeoutText(conn(), limits_.readWrite))));
          return {0, err_};
        }
        deadline = std::min(deadline, limit);
      }
      poll(deadline);
    }
    return {wantGot_, Error()};
  }

  // Reports the end of the exchange (once), with `err` as its error when it failed.
  void end(const Error& err) {
    if (record_.observed()) {
      fillPhases();
      record_.finish(err.message());
    }
  }

  // The phases libcurl timed, the moment the request was sent, and the address connected to (or
  // tried), as far as they are known now. libcurl reports 0 for a phase that did not happen
  // (no TLS over http, no connection).
  void fillPhases() {
    RequestFacts& f = record_.facts();
    CURL* h = easy_.get();
    auto ms = [h](CURLINFO info) {
      curl_off_t us = 0;
      return curl_easy_getinfo(h, info, &us) == CURLE_OK && us > 0 ? us / 1000.0 : -1.0;
    };
    f.nameLookupMs = ms(CURLINFO_NAMELOOKUP_TIME_T);
    f.connectMs = ms(CURLINFO_CONNECT_TIME_T);
    if (f.connectMs < 0 && tcpConnectedAt_ != Clock::time_point{}) {
      f.connectMs = record_.msAt(tcpConnectedAt_);
    }
    f.tlsMs = ms(CURLINFO_APPCONNECT_TIME_T);
    f.requestSentMs = sentAt_ == Clock::time_point{} ? -1 : record_.msAt(sentAt_);
    if (f.remoteAddress.empty()) {
      char* ip = nullptr;
      long port = 0;
      curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip);
      curl_easy_getinfo(h, CURLINFO_PRIMARY_PORT, &port);
      if (ip != nullptr && *ip != '\0') {
        f.remoteAddress = ip;
        f.remotePort = static_cast<int>(port);
      }
    }
  }

  size_t unread() const { return bufTail_ - bufHead_; }

  // Keeps body bytes that no read is waiting for, after those already kept. The buffer is reused
  // for the whole body and grows only up to what the pause above kBufferHigh lets in.
  void keep(const char* data, size_t len) {
    if (bufCap_ - bufTail_ < len) {
      const size_t kept = unread();
      if (kept + len <= bufCap_) {
        std::memmove(buf_.get(), buf_.get() + bufHead_, kept);
      } else {
        size_t cap = std::max<size_t>(bufCap_ * 2, 64 * 1024);
        cap = std::max(kept + len, std::min(cap, kBufferHigh + CURL_MAX_WRITE_SIZE));
        std::unique_ptr<char[]> bigger(new char[cap]);  // written before read: no zeroing
        if (kept > 0) std::memcpy(bigger.get(), buf_.get() + bufHead_, kept);
        buf_ = std::move(bigger);
        bufCap_ = cap;
      }
      bufHead_ = 0;
      bufTail_ = kept;
    }
    std::memcpy(buf_.get() + bufTail_, data, len);
    bufTail_ += len;
  }

  // "127.0.0.1:5->127.0.0.1:80", or "host:port" before the addresses are known.
  std::string conn() const {
    if (!localAddr_.empty() && !remoteAddr_.empty()) return localAddr_ + "->" + remoteAddr_;
    return remoteAddr_.empty() ? hostport_ : remoteAddr_;
  }

  // After a redirect the text names the URL that failed and the one that sent there.
  Error prefixed(const Error& e) const {
    return Error::Text(exchangeErrorText(method_, url_, e.message(), redirectFrom_));
  }

  // Ends the exchange with our own error; the connection is closed.
  Error fail(Error e) {
    if (added_) {
      curl_multi_remove_handle(multi_.get(), easy_.get());
      added_ = false;
    }
    done_ = true;
    err_ = e;
    return e;
  }

  void markHead() {
    headDone_ = true;
    headTime_ = Clock::now();
    headers_ = head_.takeHeaders();
    if (record_.observed()) {
      fillPhases();
      record_.headArrived(head_.statusCode(), headers_, firstByteAt_);
    }
  }

  void perform() {
    if (done_ || !added_) return;
    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    curl_off_t up = 0;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_SIZE_UPLOAD_T, &up) == CURLE_OK && up != lastUp_) {
      lastUp_ = up;
      lastUpProgress_ = Clock::now();
      if (bodyEof_) uploadEnd_ = lastUpProgress_;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      done_ = true;
      CURLcode code = msg->data.result;
      if (code != CURLE_OK) err_ = errorFor(code);
    }
  }

  // Sleeps until the connection moves, libcurl's next timer, `deadline` or a cancellation.
  void poll(Clock::time_point deadline) {
    int wait = std::numeric_limits<int>::max();
    if (deadline != kNoDeadline) {
      // Rounded up: waking a little early would only poll again at once.
      auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
      wait = static_cast<int>(std::clamp<decltype(left)>(left, 0, wait));
    }
    curl_waitfd cancel{cancelPipe[0], CURL_WAIT_POLLIN, 0};
    curl_multi_poll(multi_.get(), &cancel, cancel.fd >= 0 ? 1 : 0, wait, nullptr);
    if ((cancel.revents & CURL_WAIT_POLLIN) != 0 && !TransfersCancelled()) drainCancelPipe();
  }

  Error errorFor(CURLcode code) {
    if (!bodyErr_.ok() && (code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_READ_ERROR ||
                           code == CURLE_SEND_ERROR)) {
      return bodyErr_;
    }
    if (code == CURLE_ABORTED_BY_CALLBACK && TransfersCancelled()) {
      return Error::Text(kCancelledText);
    }
    TransferFacts f;
    f.curlCode = code;
    long osErrno = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &osErrno);
    f.osErrno = static_cast<int>(osErrno);
    f.curlMessage = errbuf_[0] != '\0' ? errbuf_ : curl_easy_strerror(code);
    f.host = hostport_;
    f.headIncomplete = headStarted_ && !headDone_;
    f.localAddr = localAddr_;
    f.remoteAddr = remoteAddr_;
    if (f.remoteAddr.empty()) {
      char* ip = nullptr;
      long port = 0;
      curl_easy_getinfo(easy_.get(), CURLINFO_PRIMARY_IP, &ip);
      curl_easy_getinfo(easy_.get(), CURLINFO_PRIMARY_PORT, &port);
      f.remoteAddr = joinAddr(ip, port);
    }
    f.connectLimit = limits_.connect;
    curl_easy_getinfo(easy_.get(), CURLINFO_SSL_VERIFYRESULT, &f.tlsVerifyResult);
    f.tlsIssuer = tlsIssuer_;
    curl_off_t handshaken = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_APPCONNECT_TIME_T, &handshaken);
    f.tlsHandshakeBegun = tcpConnectedAt_ != Clock::time_point{} && handshaken == 0;
    return Error::Text(transportErrorText(f));
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t len = size * n;
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    t->lastRecv_ = Clock::now();
    if (t->firstByteAt_ == Clock::time_point{}) t->firstByteAt_ = t->lastRecv_;
    t->headStarted_ = true;
    if (line.substr(0, 5) == "HTTP/") {
      t->head_.line(line);
      t->headDone_ = false;
    } else if (line.empty()) {
      const int code = t->head_.statusCode();
      bool interim = code >= 100 && code < 200 && code != 101;
      if (!interim && !t->headDone_) t->markHead();
      if (interim) t->headStarted_ = false;
    } else if (!t->headDone_) {
      t->head_.line(line);
    }
    return len;
  }

  static size_t onWrite(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t len = size * n;
    if (!t->headDone_) return len;  // the body of an interim or redirect answer
    // A waiting read takes the bytes (it waits only while nothing is kept). Once its buffer is
    // full the connection pauses rather than keep the rest: libcurl goes on reading as long as
    // the socket holds data, and all of that would be copied twice. With no read waiting (body
    // bytes that came with the head) they are kept, up to kBufferHigh.
    size_t taken = 0;
    if (t->want_ != nullptr) {
      taken = std::min(len, t->wantLen_ - t->wantGot_);
      std::memcpy(t->want_ + t->wantGot_, data, taken);
      t->wantGot_ += taken;
    }
    if (taken < len) {
      if (taken == 0 && (t->want_ != nullptr || t->unread() >= kBufferHigh)) {
        t->paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      t->keep(data + taken, len - taken);
    }
    t->lastRecv_ = Clock::now();
    return len;
  }

  static size_t onRead(char* out, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    if (t->body_ == nullptr) return CURL_READFUNC_ABORT;
    if (t->bodyLeft_ == 0) {
      t->endOfBody();
      return 0;
    }
    size_t want =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size * n), t->bodyLeft_));
    Result<size_t> got = t->body_->Read(out, want);
    if (!got.ok()) {
      t->bodyErr_ = got.err;
      return CURL_READFUNC_ABORT;
    }
    if (got.value == 0) {
      t->bodyErr_ = Error::Text(bodyEndedEarlyText(t->bodyLeft_));
      return CURL_READFUNC_ABORT;
    }
    t->bodyLeft_ -= static_cast<int64_t>(got.value);
    t->lastUpProgress_ = Clock::now();
    t->record_.sent(got.value);
    if (t->bodyLeft_ == 0) t->endOfBody();
    return got.value;
  }

  static int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return TransfersCancelled() ? 1 : 0;
  }

  // libcurl prepares the TLS handshake once the TCP connection is made. libcurl times the
  // connect phase only when the handshake is done too; this moment stands in for a handshake
  // that then fails or stalls.
  // libcurl sets up the TLS context once the TCP connection stands: that moment is the
  // connect's end, and the context gets the check that notes an untrusted issuer.
  static CURLcode onTlsStart(CURL* easy, void* context, void* self) {
    auto* t = static_cast<Transfer*>(self);
    t->tcpConnectedAt_ = Clock::now();
    return onSslContext(easy, context, &t->tlsIssuer_);
  }

  static int onPrereq(void* self, char* remoteIP, char* localIP, int remotePort, int localPort) {
    auto* t = static_cast<Transfer*>(self);
    t->sent_ = true;
    t->remoteAddr_ = joinAddr(remoteIP, remotePort);
    t->localAddr_ = joinAddr(localIP, localPort);
    t->lastUpProgress_ = Clock::now();
    if (t->bodyEof_) t->uploadEnd_ = t->sentAt_ = t->lastUpProgress_;
    if (t->record_.observed() && remoteIP != nullptr) {
      t->record_.facts().remoteAddress = remoteIP;
      t->record_.facts().remotePort = remotePort;
    }
    return CURL_PREREQFUNC_OK;
  }

  // The last body byte went to libcurl, which sends it at once (the request's own last byte).
  void endOfBody() {
    if (bodyEof_) return;
    bodyEof_ = true;
    uploadEnd_ = sentAt_ = Clock::now();
  }

  std::string method_, url_, hostport_;
  TransportLimits limits_;
  bool plainGet_;
  ExchangeRecord record_;

  MultiPtr multi_;
  EasyPtr easy_;
  SlistPtr headerList_;
  bool added_ = false;
  char errbuf_[CURL_ERROR_SIZE] = {};

  Reader* body_ = nullptr;
  int64_t bodyLeft_ = 0;
  bool bodyEof_ = true;
  Error bodyErr_;
  bool sent_ = false;
  curl_off_t lastUp_ = 0;
  Clock::time_point lastUpProgress_, uploadEnd_;
  Clock::time_point sentAt_;          // the whole request was handed over; zero until then
  Clock::time_point firstByteAt_;     // the first line of an answer arrived; zero until then
  Clock::time_point tcpConnectedAt_;  // a TLS handshake was about to begin; zero until then
  std::string localAddr_, remoteAddr_;

  HeadParser head_;  // of the answer being received
  Header headers_;
  bool headDone_ = false;
  bool headStarted_ = false;  // bytes of the current answer's head have arrived
  Clock::time_point headTime_;
  std::string redirectFrom_;  // the URL whose answer redirected here, if one did

  std::unique_ptr<char[]> buf_;  // body bytes kept: [bufHead_, bufTail_) of bufCap_
  size_t bufCap_ = 0, bufHead_ = 0, bufTail_ = 0;
  char* want_ = nullptr;  // the buffer of the read waiting for bytes, wantGot_ of wantLen_ filled
  size_t wantLen_ = 0, wantGot_ = 0;
  bool paused_ = false;
  Clock::time_point lastRecv_;

  bool done_ = false;
  Error err_;
  std::string tlsIssuer_;  // filled by the certificate check, see onSslContext
};

// The answer of an exchange whose head is in.
Result<BackendAnswer> answerOf(std::unique_ptr<Transfer> t) {
  BackendAnswer a;
  a.response.statusCode = t->statusCode();
  a.response.status = t->status();
  a.response.headers = t->takeHeaders();
  a.response.headerTime = t->headTime();
  a.body = std::move(t);
  return {std::move(a), Error()};
}

}  // namespace

Result<BackendAnswer> backendRoundTrip(const HttpRequest& req, const std::string& url) {
  std::vector<std::string> lines;
  lines.push_back("Host: " + req.host);
  for (const auto& [name, value] : req.headers) {
    // libcurl drops a header given as "Name:"; "Name;" sends it with an empty value.
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  lines.push_back("Expect:");
  lines.push_back("Accept:");
  bool upload = req.body != nullptr || req.emptyLength;
  if (upload && req.chunked) lines.push_back("Transfer-Encoding: chunked");
  auto t = std::make_unique<Transfer>(req.method, url, req.host, req.limits, false, req.observer,
                                      req.target, 0, "");
  const std::string base = req.scheme + "://" + req.host + "/";
  if (Error err = t->setup(base, &req.target, lines, req.body, req.body ? req.bodyBytes : 0, upload,
                           req.chunked && req.body != nullptr)) {
    return {BackendAnswer{}, Error::Text(requestErrorText(req.method, url, err.message()))};
  }
  if (Error err = t->driveHead()) return {BackendAnswer{}, err};
  return answerOf(std::move(t));
}

Result<BackendAnswer> backendGet(const std::string& url, const TransportLimits& limits,
                                 TransferObserver* observer, int hop,
                                 const std::string& redirectFrom) {
  std::string target;
  if (observer != nullptr) {
    Result<URL> u = ParseURL(url);
    if (u.ok()) target = requestTargetOf(u.value);
  }
  auto t = std::make_unique<Transfer>("GET", url, hostportOf(url), limits, true, observer, target,
                                      hop, redirectFrom);
  if (Error err = t->setup(url, nullptr, {"Accept:"}, nullptr, 0, false, false)) {
    return {BackendAnswer{},
            Error::Text(exchangeErrorText("GET", MaskSecrets(url), err.message(), redirectFrom))};
  }
  if (Error err = t->driveHead()) return {BackendAnswer{}, err};
  return answerOf(std::move(t));
}

}  // namespace zuq
