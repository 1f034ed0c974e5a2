// The client against the emulator and against loopback listeners that misbehave on purpose.
#include "zuq/transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "support/loopback.h"
#include "support/scratch.h"
#include "support/transport_fixture.h"
#include "zuq/bucket.h"
#include "zuq/client.h"
#include "zuq/conn.h"
#include "zuq/http_date.h"
#include "zuq/transport_backend.h"

namespace zuq {
namespace {

using zuqtest::ScratchDir;

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Zeros of a given length, produced on demand: a large seekable body without the memory.
class ZeroReader : public Reader {
 public:
  // size_ is the whole length and pos_ starts at zero, so ContentLength announces the full size
  // before any read and again after a rewind to zero.
  explicit ZeroReader(int64_t size) : size_(size) {}
  // Hands back at most n zeros and never more than remain; at the end the min is zero, so the read
  // returns 0 with no error, which the client takes as the end of the body.
  Result<size_t> Read(char* buf, size_t n) override {
    size_t k = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size_ - pos_));
    std::memset(buf, 0, k);
    pos_ += static_cast<int64_t>(k);
    return {k, Error()};
  }
  // Counts only what is left from the current position, so after the digest pass and a Seek(0) the
  // full 32 MiB is announced again.
  int64_t ContentLength() const override { return size_ - pos_; }
  bool Seekable() const override { return true; }
  int64_t Tell() const override { return pos_; }
  // Any offset is taken as it is; a rewind to 0 makes the whole body readable again for the send
  // that follows the digest.
  Error Seek(int64_t offset) override {
    pos_ = offset;
    return Error();
  }

 private:
  int64_t size_;
  int64_t pos_ = 0;
};

// Runs one object's life over a virtual-host endpoint, where the bucket name is put in front of
// the host, and then checks the requests the emulator logged.
TEST_F(LiveTest, PutGetAppendDeleteOverVirtualHost) {
  Bucket b = bucket("http://" + emu_->hostEndpoint());
  // A slash, space, plus, percent and tilde in one key; the logged path below expects slash, plus
  // and percent escaped, the space sent as a plus and the tilde kept.
  const std::string key = "dir/a b+c%~.txt";
  // Random bytes from seed 1, so a lost, doubled or swapped block shows in the comparisons below.
  const std::string content = randomBytes(300 * 1024, 1);

  BytesReader body(content);
  // The caller's content type is stored with the object and comes back on the GET below.
  Result<Response> put = internal::Do(b, "PUT", key, "", "", {ContentType("text/plain")}, &body);
  ASSERT_TRUE(put.ok()) << put.err.message();
  EXPECT_EQ(put.value.statusCode, 200);
  EXPECT_EQ(put.value.headers.Get("server"), "VexmorZUQ");
  (void)put.value.body->Close();
  // Reads the stored object straight from the emulator, so the upload is checked without relying
  // on the client's own GET.
  EXPECT_EQ(emu_->object(kBucket, key).body, content);

  // The answer's body arrives in pieces as it is read.
  Result<Response> get = internal::Do(b, "GET", key, "", "", {}, nullptr);
  ASSERT_TRUE(get.ok()) << get.err.message();
  EXPECT_EQ(get.value.headers.Get("Content-Type"), "text/plain");
  std::string got;
  char piece[1000];
  // Loops until a zero-length read ends the body; 1000-byte pieces take 308 reads with data for
  // 307200 bytes.
  for (;;) {
    Result<size_t> r = get.value.body->Read(piece, sizeof piece);
    ASSERT_TRUE(r.ok()) << r.err.message();
    if (r.value == 0) break;
    got.append(piece, r.value);
  }
  EXPECT_EQ(got, content);
  (void)get.value.body->Close();

  // The first append names position 0; the answer gives 6, the length of "hello ", as the next
  // position.
  BytesReader first("hello ");
  Result<Response> a1 =
      internal::Do(b, "POST", "log.txt", "append&position=0", "append&position=0", {}, &first);
  ASSERT_TRUE(a1.ok()) << a1.err.message();
  EXPECT_EQ(a1.value.headers.Get("X-Zuq-Next-Append-Position"), "6");
  BytesReader second("world");
  // The second append must name the position the first answer gave; the stored object is then both
  // pieces joined.
  Result<Response> a2 =
      internal::Do(b, "POST", "log.txt", "append&position=6", "append&position=6", {}, &second);
  ASSERT_TRUE(a2.ok()) << a2.err.message();
  EXPECT_EQ(emu_->object(kBucket, "log.txt").body, "hello world");

  // A DELETE answers 204 with no body.
  Result<Response> del = internal::Do(b, "DELETE", key, "", "", {}, nullptr);
  ASSERT_TRUE(del.ok()) << del.err.message();
  EXPECT_EQ(del.value.statusCode, 204);

  // The GET of the deleted key fails as a ServiceError, yet the result still carries the answer's
  // headers, so its request id can be matched against the error's.
  Result<Response> gone = internal::Do(b, "GET", key, "", "", {}, nullptr);
  const ServiceError* srv = gone.err.as<ServiceError>();
  ASSERT_NE(srv, nullptr) << gone.err.message();
  EXPECT_EQ(srv->Code, "NoSuchKey");
  EXPECT_EQ(srv->StatusCode, 404);
  EXPECT_EQ(srv->RequestID, gone.value.headers.Get("X-Zuq-Request-Id"));
  EXPECT_FALSE(srv->RequestID.empty());

  // On the wire: the request target as built, the Host of the URL, no Expect or Accept lines.
  nlohmann::json log = requests();
  ASSERT_GE(log.size(), 1u);
  const nlohmann::json& first_put = log[0];
  EXPECT_EQ(first_put["path"], "/dir%2Fa+b%2Bc%25~.txt");
  EXPECT_EQ(first_put["host"], std::string(kBucket) + "." + emu_->hostEndpoint());
  EXPECT_EQ(first_put["headers"].value("Content-Length", ""), std::to_string(content.size()));
  EXPECT_FALSE(first_put["headers"].contains("Expect"));
  EXPECT_FALSE(first_put["headers"].contains("Accept"));
  EXPECT_EQ(first_put["headers"].value("User-Agent", ""), userAgent());
  // The failed GET is the last entry logged, so the DELETE is the one before it.
  const nlohmann::json& delete_req = log[log.size() - 2];
  EXPECT_EQ(delete_req["method"], "DELETE");
  // A request with no body carries neither a digest nor a length header.
  EXPECT_FALSE(delete_req["headers"].contains("Content-Md5"));
  EXPECT_FALSE(delete_req["headers"].contains("Content-Length"));
}

// A bare IP endpoint gives path-style requests: the bucket goes into the path and the Host is the
// endpoint itself.
TEST_F(LiveTest, FileBodiesOverPathStyle) {
  Bucket b = bucket(emu_->ipEndpoint());
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string name = dir.file("body.bin");
  // 3 MiB plus 17 bytes, so the file length is not a whole number of any power-of-two buffer.
  const std::string content = randomBytes(3 * 1024 * 1024 + 17, 2);
  std::ofstream(name, std::ios::binary) << content;
  // One open file serves all three PUTs; each SectionReader reads its own range of it.
  auto file = File::Open(name).value;
  ASSERT_NE(file, nullptr);

  Result<Response> whole = internal::Do(b, "PUT", "whole.bin", "", "", {}, file.get());
  ASSERT_TRUE(whole.ok()) << whole.err.message();
  EXPECT_EQ(emu_->object(kBucket, "whole.bin").body, content);

  // A window of the file; its digest covers exactly the window.
  SectionReader window(file.get(), 1000, 2 * 1024 * 1024);
  // The window starts at byte 1000 and spans 2 MiB; its framing on the wire is checked from log
  // entry 1.
  Result<Response> part = internal::Do(b, "PUT", "window.bin", "", "", {}, &window);
  ASSERT_TRUE(part.ok()) << part.err.message();
  EXPECT_EQ(emu_->object(kBucket, "window.bin").body, content.substr(1000, 2 * 1024 * 1024));

  // A zero-length section still makes a PUT, and that PUT creates an empty object.
  SectionReader nothing(file.get(), 0, 0);
  Result<Response> empty = internal::Do(b, "PUT", "empty.bin", "", "", {}, &nothing);
  ASSERT_TRUE(empty.ok()) << empty.err.message();
  // The admin GET answers 200 only when the object exists, which tells an empty object apart from
  // a missing one.
  EXPECT_EQ(emu_->admin("GET", "object", "bucket=probe-bucket&key=empty.bin").status, 200);
  EXPECT_EQ(emu_->object(kBucket, "empty.bin").body, "");
  (void)file->Close();

  nlohmann::json log = requests();
  // Exactly three logged requests: one per PUT, none repeated.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["path"], "/probe-bucket/whole.bin");
  EXPECT_EQ(log[0]["host"], emu_->ipEndpoint());
  // The window's reader does not announce its length, so the expected framing depends on the
  // platform's transport.
  expectUnannouncedBodyFraming(log[1]["headers"], 2 * 1024 * 1024);
  EXPECT_EQ(log[2]["headers"].value("Content-Length", ""), "0");
  // Even an empty body is sent with a Content-Md5 digest.
  EXPECT_EQ(log[2]["headers"].value("Content-Md5", ""), "1B2M2Y8AsgTpgAmY7PhCfg==");
}

// A body that reads whole while it is digested and then, when sent, ends or fails part way (a
// file cut short or failing between the two passes).
class ChangingBody : public Reader {
 public:
  // size_ is what the digest pass reads and sendable_ what the send pass reads; announced_ chooses
  // whether a length is told, and fails_ turns the early end of the send into a read error.
  ChangingBody(int64_t size, bool announced, int64_t sendable, bool fails)
      : size_(size), announced_(announced), sendable_(sendable), fails_(fails) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // Before any Seek the body reads its full size, after it only sendable_ bytes: with the test's
    // numbers the digest sees 3145728 bytes and the send stops at 1048576.
    const int64_t end = sending_ ? sendable_ : size_;
    if (pos_ >= end) {
      // At the early end a failing body returns this error instead of a clean end of data.
      if (sending_ && fails_) return {0, Error::Text("read /data/big.bin: input/output error")};
      return {0, Error()};
    }
    size_t k = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), end - pos_));
    std::memset(buf, 'x', k);
    pos_ += static_cast<int64_t>(k);
    return {k, Error()};
  }
  // -1 is the unannounced case; an announced length counts only what is left from pos_.
  int64_t ContentLength() const override { return announced_ ? size_ - pos_ : -1; }
  bool Seekable() const override { return true; }
  int64_t Tell() const override { return pos_; }
  Error Seek(int64_t offset) override {
    sending_ = true;  // the rewind after the digest
    pos_ = offset;
    return Error();
  }
  // The client uses this name in its error texts, as the expected messages in the test show.
  std::string Source() const override { return "/data/big.bin"; }

 private:
  int64_t size_;
  bool announced_;
  int64_t sendable_;
  bool fails_;
  bool sending_ = false;
  int64_t pos_ = 0;
};

// Four cases, announced or not and ended or failing; each must fail the PUT and leave no object
// behind.
TEST_F(LiveTest, BodyThatSendsShortOfItsDigestFailsTheRequest) {
  Bucket b = bucket(emu_->ipEndpoint());
  const int64_t size = 3 * 1024 * 1024, sendable = 1024 * 1024;
  for (bool announced : {true, false}) {
    for (bool fails : {false, true}) {
      SCOPED_TRACE(testing::Message() << "announced " << announced << ", fails " << fails);
      ChangingBody body(size, announced, sendable, fails);
      Result<Response> put = internal::Do(b, "PUT", "short.bin", "", "", {}, &body);
      ASSERT_FALSE(put.ok());
      // A clean early end is reported by the client with both counts, 1048576 sent of 3145728
      // digested, while a failing read keeps the reader's own text.
      EXPECT_TRUE(contains(put.err.message(),
                           fails ? "read /data/big.bin: input/output error"
                                 : "zuq: read /data/big.bin: the body ended after 1048576 of the "
                                   "3145728 bytes digested"))
          << put.err.message();
      // A 404 from the emulator shows that nothing was stored.
      EXPECT_EQ(emu_->object(kBucket, "short.bin").status, 404);
    }
  }
}

// A wrong secret gives a signature the service refuses with 403; the error text must show neither
// the wrong secret nor the fixture's secret.
TEST_F(LiveTest, WrongSecretIsRefusedWithoutShowingIt) {
  const std::string wrong = "Wr0ng-secret-text";
  Bucket b = bucket("http://" + emu_->hostEndpoint(), wrong);
  BytesReader body("x");
  Result<Response> put = internal::Do(b, "PUT", "k", "", "", {}, &body);
  const ServiceError* srv = put.err.as<ServiceError>();
  ASSERT_NE(srv, nullptr) << put.err.message();
  EXPECT_EQ(srv->Code, "SignatureDoesNotMatch");
  EXPECT_EQ(srv->StatusCode, 403);
  EXPECT_FALSE(contains(put.err.message(), wrong));
  EXPECT_FALSE(contains(put.err.message(), kSecret));
}

TEST_F(LiveTest, CallerDateReplacesGeneratedOneAndIsSigned) {
  Bucket b = bucket("http://" + emu_->hostEndpoint());
  // A current date passes the skew check, so the NoSuchKey below shows the caller's date was the
  // one signed and accepted.
  const std::string now = httpDate(std::chrono::system_clock::now());
  Result<Response> fresh =
      internal::Do(b, "GET", "missing", "", "", {setHeader("Date", now)}, nullptr);
  ASSERT_NE(fresh.err.as<ServiceError>(), nullptr) << fresh.err.message();
  EXPECT_EQ(fresh.err.as<ServiceError>()->Code, "NoSuchKey");  // signature accepted
  // A date far in the past is refused as skewed, which shows the caller's Date replaced the
  // generated one instead of being sent beside it.
  Result<Response> old = internal::Do(
      b, "GET", "missing", "", "", {setHeader("Date", "Mon, 02 Jan 2006 15:04:05 GMT")}, nullptr);
  ASSERT_NE(old.err.as<ServiceError>(), nullptr) << old.err.message();
  EXPECT_EQ(old.err.as<ServiceError>()->Code, "RequestTimeTooSkewed");
}

TEST_F(LiveTest, ErrorAnswersFromTheService) {
  // Each fault shapes the answer to the next GET; text is the whole error message the client must
  // give for it.
  struct Case {
    const char* fault;
    const char* text;  // "" when the answer is no error
  } cases[] = {
      {R"({"op": "get", "status": 403, "empty_body": true})",
       "zuq: service returned without a response body (403 Forbidden)"},
      {R"({"op": "get", "redirect": "http://127.0.0.1:1/elsewhere"})",
       "zuq: service returned 302,302 Found"},
      {R"({"op": "get", "status": 502, "body": "gateway down"})",
       "zuq: service returned an answer that is not an error document (502 Bad Gateway): "
       "gateway down"},
      {R"({"op": "get", "status": 507, "body": "full"})", ""},
  };
  Bucket b = bucket("http://" + emu_->hostEndpoint());
  for (const Case& c : cases) {
    // Reset clears the faults and the request log, so each case sees exactly its own one request.
    ASSERT_TRUE(emu_->reset());
    ASSERT_TRUE(emu_->addFault(c.fault)) << c.fault;
    Result<Response> r = internal::Do(b, "GET", "k", "", "", {}, nullptr);
    EXPECT_EQ(r.err.message(), c.text) << c.fault;
    // One logged request per case: even the 302 is returned as an error and not followed to port
    // 1.
    EXPECT_EQ(requests().size(), 1u) << "redirects are not followed: " << c.fault;
  }
}

// Eight threads share one Bucket, each doing five put-and-get rounds.
TEST_F(LiveTest, OneBucketServesSeveralThreads) {
  Bucket b = bucket("http://" + emu_->hostEndpoint());
  std::vector<std::thread> threads;
  // One slot per thread, written only by its own thread, so no lock is needed; an empty slot means
  // that thread finished every round.
  std::vector<std::string> failures(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string key = "t" + std::to_string(t) + "/" + std::to_string(i);
        // Sizes and seeds differ by thread and round (thread 2, round 3 gives 65536 + 2003 = 67539
        // bytes from seed 23), so an answer crossed between threads shows as a mismatch.
        const std::string content = randomBytes(64 * 1024 + t * 1000 + i, t * 10 + i);
        BytesReader body(content);
        Result<Response> put = internal::Do(b, "PUT", key, "", "", {}, &body);
        if (!put.ok()) {
          failures[t] = put.err.message();
          return;
        }
        Result<Response> get = internal::Do(b, "GET", key, "", "", {}, nullptr);
        if (!get.ok() || ReadAll(*get.value.body).value != content) {
          // get.err is empty when only the content differs; the key still tells which round
          // failed.
          failures[t] = "GET " + key + ": " + get.err.message();
          return;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
}

// The head comes at once while the body is held back 5 s, far longer than the 400 ms read limit.
TEST_F(LiveTest, ReadLimitEndsAStalledBody) {
  ASSERT_TRUE(emu_->admin("PUT", "object", "bucket=probe-bucket&key=slow", "payload").status ==
              200);
  ASSERT_TRUE(emu_->addFault(R"({"op": "get", "delay_body": 5})"));
  Client client = New("http://" + emu_->hostEndpoint(), "ID", kSecret).value;
  client.Config->HTTPTimeout.ReadWriteTimeout = milliseconds(400);
  Result<Response> r =
      internal::Do(client.Bucket(kBucket).value, "GET", "slow", "", "", {}, nullptr);
  ASSERT_TRUE(r.ok()) << r.err.message();  // the head came in time
  auto start = steady_clock::now();
  char buf[64];
  // One read waits for body bytes; the read limit ends it near 400 ms, well before the 5 s delay
  // is over.
  Result<size_t> got = r.value.body->Read(buf, sizeof buf);
  auto took = steady_clock::now() - start;
  EXPECT_TRUE(contains(got.err.message(), "i/o timeout")) << got.err.message();
  EXPECT_TRUE(contains(got.err.message(), "read tcp 127.0.0.1:")) << got.err.message();
  // The lower bound allows 50 ms under the limit; the upper bound shows no later limit ended the
  // read.
  EXPECT_GE(took, milliseconds(350));
  EXPECT_LT(took, milliseconds(3000));
}

// A request to a loopback listener that misbehaves, with the limits `setLimits` chooses: the
// error text and how long the request took.
struct LimitedRequest {
  std::string text;
  steady_clock::duration took;
};
// A fresh client per call, so each test sets only the limits it means; the endpoint has no scheme,
// and the header-limit test's text shows the request goes over http.
LimitedRequest requestWithLimits(int port, const std::function<void(HTTPTimeout&)>& setLimits,
                                 const std::string& method = "GET", Reader* body = nullptr) {
  Client client = New("127.0.0.1:" + std::to_string(port), "ID", "S").value;
  setLimits(client.Config->HTTPTimeout);
  // The time covers the whole request, from the dial to the returned error.
  auto start = steady_clock::now();
  Result<Response> r = internal::Do(client.Bucket("b").value, method, "k", "", "", {}, body);
  return {r.err.message(), steady_clock::now() - start};
}

// The request ended by the limit `limit`, not much before it and well before any other.
void expectEndedBy(const LimitedRequest& r, milliseconds limit) {
  // 50 ms of slack below the limit; the 3 s bound shows the request was not ended by some longer
  // limit.
  EXPECT_GE(r.took, limit - milliseconds(50)) << r.text;
  EXPECT_LT(r.took, milliseconds(3000)) << r.text;
}

// The server reads the request but never answers, so only the header limit can end the wait.
TEST(TimeLimits, HeaderLimitEndsASilentServer) {
  zuqtest::SilentServer server;
  ASSERT_TRUE(server.ok());
  LimitedRequest r =
      requestWithLimits(server.port(), [](HTTPTimeout& t) { t.HeaderTimeout = milliseconds(300); });
  // The text names the method, the full URL with the path-style /b/k, and the limit that ended it.
  EXPECT_EQ(r.text, "Get \"http://127.0.0.1:" + std::to_string(server.port()) +
                        "/b/k\": timeout awaiting response headers (none within 300ms "
                        "after the request was sent)");
  expectEndedBy(r, milliseconds(300));
}

// The long limit bounds the wait for an answer too, when it is the shorter one.
TEST(TimeLimits, LongLimitEndsTheWaitForAnAnswerBeforeTheHeaderLimit) {
  zuqtest::SilentServer server;
  ASSERT_TRUE(server.ok());
  // A 5 s header limit and a 300 ms long limit: the shorter of the two ends the wait, with a read
  // error instead of the header-limit text.
  LimitedRequest r = requestWithLimits(server.port(), [](HTTPTimeout& t) {
    t.HeaderTimeout = milliseconds(5000);
    t.LongTimeout = milliseconds(300);
  });
  EXPECT_TRUE(contains(r.text, "read tcp 127.0.0.1:")) << r.text;
  EXPECT_TRUE(contains(r.text, ": i/o timeout (no answer for 300ms)")) << r.text;
  expectEndedBy(r, milliseconds(300));
}

TEST(TimeLimits, WriteLimitEndsABodyNobodyReads) {
  // This server never reads the request, so once the socket buffers fill, writes stop making
  // progress.
  zuqtest::SilentServer server(/*readRequest=*/false);
  ASSERT_TRUE(server.ok());
  // Far more than the socket buffers of both ends hold, and quick to digest.
  ZeroReader body(32LL * 1024 * 1024);
  // Only the read-write limit is set; 400 ms without progress on the write ends the PUT.
  LimitedRequest r = requestWithLimits(
      server.port(), [](HTTPTimeout& t) { t.ReadWriteTimeout = milliseconds(400); }, "PUT", &body);
  EXPECT_TRUE(contains(r.text, "write tcp 127.0.0.1:")) << r.text;
  EXPECT_TRUE(contains(r.text, "i/o timeout")) << r.text;
  expectEndedBy(r, milliseconds(400));
}

TEST(TimeLimits, ConnectLimitEndsAnUnansweredConnect) {
  // A listener with a full backlog leaves the connect unanswered, so only the 500 ms connect limit
  // can end it.
  zuqtest::FullBacklogListener listener;
  ASSERT_TRUE(listener.ok());
  LimitedRequest r = requestWithLimits(
      listener.port(), [](HTTPTimeout& t) { t.ConnectTimeout = milliseconds(500); });
  EXPECT_TRUE(contains(r.text, "dial tcp 127.0.0.1:" + std::to_string(listener.port()))) << r.text;
  EXPECT_TRUE(contains(r.text, "timed out")) << r.text;
  expectEndedBy(r, milliseconds(500));
}

// A body of several MiB read in pieces of very different sizes, the first reads with pauses in
// which the server fills the socket, so that one drive of the connection brings more than the read
// holds: every byte arrives, once and in order.
TEST(Transport, BodyArrivesWholeAndInOrderWhateverTheReadSizes) {
  std::string piece(65537, '\0');  // not a multiple of any buffer: a misplaced block shows
  // Byte i is (i*31 + i/251) mod 251; the i/251 term shifts each run of 251, so a misplaced block
  // does not happen to match.
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>((i * 31 + i / 251) % 251);
  constexpr int kPieces = 128;
  // 128 pieces of 65537 bytes, 8388736 bytes in all.
  const size_t total = piece.size() * kPieces;
  zuqtest::CannedServer server(
      {{"/b/big",
        {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n", piece,
         kPieces}}});
  ASSERT_TRUE(server.ok());
  Client client = New(server.hostPort(), "ID", "S").value;
  Result<Response> r = internal::Do(client.Bucket("b").value, "GET", "big", "", "", {}, nullptr);
  ASSERT_TRUE(r.ok()) << r.err.message();
  // Read sizes from one byte to just over 3 MiB, taken in turn; 16383 and 16385 sit either side of
  // 16 KiB.
  const size_t sizes[] = {1, 7, 16383, 16385, 300001, 1 << 20, (3 << 20) + 5};
  // Big enough for the largest read size.
  std::vector<char> buf((3 << 20) + 5);
  std::string got;
  for (int i = 0;; ++i) {
    // Every fourth read among the first forty waits 30 ms so the server can fill the socket,
    // making one drive bring more than the read asks for.
    if (i % 4 == 3 && i < 40) std::this_thread::sleep_for(milliseconds(30));
    const size_t n = sizes[i % std::size(sizes)];
    Result<size_t> k = r.value.body->Read(buf.data(), n);
    ASSERT_TRUE(k.ok()) << k.err.message();
    // A read never returns more than it was asked for, even when more has arrived.
    ASSERT_LE(k.value, n);
    if (k.value == 0) break;
    got.append(buf.data(), k.value);
  }
  (void)r.value.body->Close();
  ASSERT_EQ(got.size(), total);
  // Compares piece by piece so that a failure names the offset of the first bad piece.
  for (size_t at = 0; at < total; at += piece.size()) {
    ASSERT_EQ(got.compare(at, piece.size(), piece), 0) << "in the bytes from " << at;
  }
}

// The trailing slash makes the Host invalid, and the request is refused before any dial, so port 1
// is never contacted.
TEST(Transport, InvalidHostIsRefusedBeforeAnyConnection) {
  Client client = New("localhost:1/", "ID", "S").value;
  Result<Response> r = internal::Do(client.Bucket("b").value, "GET", "k", "", "", {}, nullptr);
  EXPECT_EQ(r.err.message(),
            "Get \"http://b.localhost:1//k\": invalid Host header \"b.localhost:1/\"");
  // The endpoint itself is fine, so only the header check can refuse this request: the CR LF in
  // the value is rejected, with the field named.
  Client reachable = New("127.0.0.1:1", "ID", "S").value;
  Result<Response> bad = internal::Do(reachable.Bucket("b").value, "GET", "k", "", "",
                                      {setHeader("X-Zuq-Meta", "a\r\nInjected: 1")}, nullptr);
  EXPECT_TRUE(contains(bad.err.message(), "invalid header field value for \"X-Zuq-Meta\""))
      << bad.err.message();
}

TEST(HeadParser, ReadsStatusAndFieldsWithFoldedLines) {
  HeadParser head;
  // An interim answer's fields do not carry over into the final one.
  head.lines(
      "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
      "HTTP/1.1  404 Not Found\r\nX-Folded: a\r\n  b\r\n\tc \r\n"
      "Content-Type :  text/plain \r\nno colon here\r\nX-Empty:\r\n");
  // Two spaces after the version are accepted, and the status is the final answer's 404, not the
  // interim 100.
  EXPECT_EQ(head.statusCode(), 404);
  EXPECT_EQ(head.status(), "404 Not Found");
  EXPECT_TRUE(head.hasField("x-folded"));
  EXPECT_FALSE(head.hasField("X-Interim"));
  Header fields = head.takeHeaders();
  // Lines starting with a space or tab continue the field; the parts are joined with single spaces
  // and trailing space is trimmed, so a, b and c become "a b c".
  EXPECT_EQ(fields.Get("X-Folded"), "a b c");
  // Space before the colon and around the value is trimmed.
  EXPECT_EQ(fields.Get("Content-Type"), "text/plain");
  EXPECT_TRUE(fields.Has("X-Empty"));
  EXPECT_EQ(fields.Get("X-Empty"), "");
  // A line without a colon is skipped, not stored as a field.
  EXPECT_FALSE(fields.Has("no colon here"));
  EXPECT_FALSE(head.hasField("X-Folded"));  // taken
}

// httpGet follows the redirect from / to /?again, so the emulator logs two requests while the
// caller sees only the final 200.
TEST_F(LiveTest, PlainGetFollowsRedirectsAndStreams) {
  const std::string root = "http://" + emu_->ipEndpoint() + "/";
  ASSERT_TRUE(emu_->addFault(R"({"op": "root", "redirect": ")" + root + "?again\"}"));
  auto before = steady_clock::now();
  Result<Response> r = httpGet(root, {});
  ASSERT_TRUE(r.ok()) << r.err.message();
  EXPECT_EQ(r.value.statusCode, 200);
  EXPECT_EQ(r.value.status, "200 OK");
  // The field name is looked up without regard to case.
  EXPECT_EQ(r.value.headers.Values("SERVER"), std::vector<std::string>{"VexmorZUQ"});
  // headerTime lies between the call's start and now, on the steady clock.
  EXPECT_GE(r.value.headerTime, before);
  EXPECT_LE(r.value.headerTime, steady_clock::now());
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_TRUE(ReadAll(*r.value.body).ok());
}

}  // namespace
}  // namespace zuq
