// What an observer is told about the exchanges of a client and of a plain GET: one record per
// exchange (per redirect hop), its facts against the emulator and misbehaving listeners, and no
// record for a request refused before it was sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "support/loopback.h"
#include "support/multipart_fixture.h"
#include "support/scratch.h"
#include "support/transport_fixture.h"
#include "zuq/bucket.h"
#include "zuq/client.h"
#include "zuq/conn.h"
#include "zuq/http_date.h"
#include "zuq/response.h"
#include "zuq/transfer_observer.h"
#include "zuq/transport.h"

namespace zuq {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// Keeps what it is told, as a caller's observer would, from any thread.
class Recorder : public TransferObserver {
 public:
  void answerArrived(const RequestFacts& facts) override {
    std::lock_guard<std::mutex> lock(mu_);
    heads_.push_back(facts);
  }
  void bytesMoved(int64_t sent, int64_t received) override {
    sent_ += sent;
    received_ += received;
  }
  void requestDone(const RequestFacts& facts) override {
    std::lock_guard<std::mutex> lock(mu_);
    done_.push_back(facts);
    if (facts.method == "PUT") putThreads_.insert(std::this_thread::get_id());
  }

  std::vector<RequestFacts> done() {
    std::lock_guard<std::mutex> lock(mu_);
    return done_;
  }
  std::vector<RequestFacts> heads() {
    std::lock_guard<std::mutex> lock(mu_);
    return heads_;
  }
  // The threads that PUT requests were reported from.
  size_t putThreads() {
    std::lock_guard<std::mutex> lock(mu_);
    return putThreads_.size();
  }
  int64_t sent() const { return sent_; }
  int64_t received() const { return received_; }

 private:
  std::mutex mu_;
  std::vector<RequestFacts> heads_, done_;
  std::set<std::thread::id> putThreads_;
  std::atomic<int64_t> sent_{0}, received_{0};
};

// The phases of an exchange that completed over plain http, in order.
void expectPhasesInOrder(const RequestFacts& f) {
  SCOPED_TRACE(f.method + " " + f.path);
  EXPECT_GE(f.nameLookupMs, 0);
  EXPECT_LE(f.nameLookupMs, f.connectMs);
  EXPECT_LE(f.connectMs, f.requestSentMs);
  EXPECT_EQ(f.tlsMs, -1);  // no TLS over http
  EXPECT_LE(f.requestSentMs, f.firstByteMs);
  EXPECT_LE(f.firstByteMs, f.totalMs);
  EXPECT_EQ(f.error, "");
}

// Every text of a record, to look for what must not be there.
std::string textsOf(const RequestFacts& f) {
  return f.method + "|" + f.host + "|" + f.path + "|" + f.error + "|" + f.remoteAddress + "|" +
         f.serverDate;
}

class ObservedLiveTest : public LiveTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LiveTest::SetUp());
    recorder_ = std::make_shared<Recorder>();
    Client client = New(emu_->ipEndpoint(), "ID", kSecret, {ObserveTransfers(recorder_)}).value;
    bucket_ = client.Bucket(kBucket).value;
  }
  void TearDown() override { (void)emu_->admin("POST", "clock", "", R"({"offset": 0})"); }

  std::shared_ptr<Recorder> recorder_;
  Bucket bucket_;
};

TEST_F(ObservedLiveTest, PutAndGetAreRecordedWithTheirFacts) {
  const std::string content = randomBytes(300 * 1024, 3);
  BytesReader body(content);
  ASSERT_TRUE(bucket_.PutObject("a.bin", body).ok());
  Result<std::unique_ptr<Reader>> get = bucket_.GetObject("a.bin");
  ASSERT_TRUE(get.ok()) << get.err.message();
  // The head is in; the exchange lasts until the body has been read.
  EXPECT_EQ(recorder_->heads().size(), 2u);
  EXPECT_EQ(recorder_->done().size(), 1u);
  Result<std::string> got = ReadAll(*get.value);
  ASSERT_TRUE(got.ok() && got.value == content);
  EXPECT_EQ(recorder_->done().size(), 2u);
  (void)get.value->Close();

  std::vector<RequestFacts> done = recorder_->done();
  ASSERT_EQ(done.size(), 2u);  // closing after the end reports nothing more
  const RequestFacts &put = done[0], &read = done[1];
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(read.method, "GET");
  const int64_t size = static_cast<int64_t>(content.size());
  EXPECT_EQ(put.bytesSent, size);
  EXPECT_EQ(put.bytesReceived, 0);
  EXPECT_EQ(read.bytesSent, 0);
  EXPECT_EQ(read.bytesReceived, size);
  EXPECT_EQ(read.contentLength, size);
  EXPECT_EQ(recorder_->sent(), size);
  EXPECT_EQ(recorder_->received(), size);
  const std::string secretSignature = [&] {
    const std::string auth = requests()[0]["headers"].value("Authorization", "");
    return auth.substr(auth.find(':') + 1);
  }();
  ASSERT_FALSE(secretSignature.empty());
  for (const RequestFacts& f : done) {
    EXPECT_EQ(f.host, emu_->ipEndpoint());
    EXPECT_EQ(f.path, "/probe-bucket/a.bin");
    EXPECT_EQ(f.redirectHop, 0);
    EXPECT_EQ(f.statusCode, 200);
    EXPECT_EQ(f.remoteAddress, "127.0.0.1");
    EXPECT_EQ(f.remotePort, emu_->port());
    expectPhasesInOrder(f);
    std::optional<system_clock::time_point> date = parseHttpDate(f.serverDate);
    ASSERT_TRUE(date.has_value()) << f.serverDate;
    EXPECT_LT(std::chrono::abs(*date - f.localTimeAtHead), seconds(5)) << f.serverDate;
    EXPECT_FALSE(contains(textsOf(f), kSecret));
    EXPECT_FALSE(contains(textsOf(f), secretSignature));
  }
  EXPECT_EQ(recorder_->heads()[1].bytesReceived, 0);  // told at the head: no body yet
  EXPECT_EQ(recorder_->heads()[1].totalMs, -1);

  // A service clock 20 minutes ahead: the request is refused, and the record shows why.
  ASSERT_EQ(emu_->admin("POST", "clock", "", R"({"offset": 1200})").status, 200);
  Result<std::unique_ptr<Reader>> skewed = bucket_.GetObject("a.bin");
  const ServiceError* srv = skewed.err.as<ServiceError>();
  ASSERT_NE(srv, nullptr) << skewed.err.message();
  EXPECT_EQ(srv->Code, "RequestTimeTooSkewed");
  done = recorder_->done();
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[2].statusCode, 403);
  EXPECT_EQ(done[2].error, "");  // the exchange itself went well
  std::optional<system_clock::time_point> ahead = parseHttpDate(done[2].serverDate);
  ASSERT_TRUE(ahead.has_value()) << done[2].serverDate;
  EXPECT_LT(std::chrono::abs(*ahead - done[2].localTimeAtHead - seconds(1200)), seconds(5));
}

TEST_F(ObservedLiveTest, AnAnswerDroppedUnreadEndsItsExchange) {
  ASSERT_EQ(emu_->admin("PUT", "object", "bucket=probe-bucket&key=k", "payload").status, 200);
  Result<std::unique_ptr<Reader>> get = bucket_.GetObject("k");
  ASSERT_TRUE(get.ok()) << get.err.message();
  char first[3];
  ASSERT_EQ(get.value->Read(first, sizeof first).value, 3u);
  EXPECT_TRUE(recorder_->done().empty());
  get.value.reset();
  std::vector<RequestFacts> done = recorder_->done();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].error, "");
  EXPECT_EQ(done[0].bytesReceived, 3);
  EXPECT_EQ(done[0].contentLength, 7);
}

// A delay before the head shows in the first byte's time; one before the body does not.
TEST_F(ObservedLiveTest, DelaysShowInTheirPhase) {
  ASSERT_EQ(emu_->admin("PUT", "object", "bucket=probe-bucket&key=slow", "payload").status, 200);
  struct Case {
    const char* fault;
    bool head;  // the delay is before the head
  } cases[] = {{R"({"op": "get", "delay_head": 0.5})", true},
               {R"({"op": "get", "delay_body": 0.5})", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_TRUE(emu_->addFault(c.fault));
    const size_t before = recorder_->done().size();
    Result<std::unique_ptr<Reader>> get = bucket_.GetObject("slow");
    ASSERT_TRUE(get.ok()) << get.err.message();
    ASSERT_EQ(ReadAll(*get.value).value, "payload");
    std::vector<RequestFacts> done = recorder_->done();
    ASSERT_EQ(done.size(), before + 1);
    const RequestFacts& f = done.back();
    expectPhasesInOrder(f);
    const double wait = f.firstByteMs - f.requestSentMs;
    if (c.head) {
      EXPECT_GE(wait, 450);
      EXPECT_LT(wait, 1500);
    } else {
      EXPECT_LT(wait, 450);
      EXPECT_GE(f.totalMs - f.firstByteMs, 450);
      EXPECT_LT(f.totalMs - f.firstByteMs, 1500);
    }
  }
}

TEST_F(ObservedLiveTest, PlainGetRecordsEachRedirectHop) {
  auto recorder = std::make_shared<Recorder>();
  const std::string root = "http://" + emu_->ipEndpoint() + "/";
  ASSERT_TRUE(emu_->addFault(R"({"op": "root", "times": 2, "redirect": ")" + root + "?again\"}"));
  const std::string withPassword = "http://user:pa55word@" + emu_->ipEndpoint() + "/";
  Result<Response> r = httpGet(withPassword, {}, recorder.get());
  ASSERT_TRUE(r.ok()) << r.err.message();
  EXPECT_EQ(r.value.statusCode, 200);
  EXPECT_EQ(recorder->done().size(), 2u);  // the final answer's body is still to come
  ASSERT_TRUE(ReadAll(*r.value.body).ok());
  r.value.body.reset();

  std::vector<RequestFacts> done = recorder->done();
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(recorder->heads().size(), 3u);
  const struct {
    int status;
    const char* path;
  } want[] = {{302, "/"}, {302, "/?again"}, {200, "/?again"}};
  for (int hop = 0; hop < 3; ++hop) {
    SCOPED_TRACE(hop);
    EXPECT_EQ(done[hop].redirectHop, hop);
    EXPECT_EQ(done[hop].method, "GET");
    EXPECT_EQ(done[hop].statusCode, want[hop].status);
    EXPECT_EQ(done[hop].host, emu_->ipEndpoint());
    EXPECT_EQ(done[hop].path, want[hop].path);
    EXPECT_EQ(done[hop].remotePort, emu_->port());
    expectPhasesInOrder(done[hop]);
    EXPECT_FALSE(contains(textsOf(done[hop]), "pa55word"));
  }
  EXPECT_GT(done[2].bytesReceived, 0);
  EXPECT_EQ(done[2].bytesReceived, done[2].contentLength);
}

// A failed exchange is reported once, with the error the request (or the read of its body)
// returns; a request refused before it was sent is no exchange.
TEST(TransportObserver, FailuresAreReportedOnceWithTheirError) {
  zuqtest::SilentServer silent;
  zuqtest::CannedServer stalling(
      {{"/b/k", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab", "cdefghij", 1, seconds(3)}},
       {"/cut", {"HTTP/1.1 200 OK\r\n", ""}},
       {"/lengths", {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", ""}}});
  ASSERT_TRUE(silent.ok() && stalling.ok());
  const int refused = zuqtest::refusedLoopbackPort();
  auto bucketAt = [](int port, const std::shared_ptr<Recorder>& recorder) {
    Client client =
        New("127.0.0.1:" + std::to_string(port), "ID", "S", {ObserveTransfers(recorder)}).value;
    client.Config->HTTPTimeout.HeaderTimeout = milliseconds(300);
    client.Config->HTTPTimeout.ReadWriteTimeout = milliseconds(300);
    return client.Bucket("b").value;
  };
  struct Case {
    const char* name;
    std::function<Error(const std::shared_ptr<Recorder>&)> run;
    size_t records;
    size_t heads;
    const char* error;  // a part of the record's error
    bool connected;     // the record shows a TCP connection made
  } cases[] = {
      {"refused connection",
       [&](const std::shared_ptr<Recorder>& r) {
         return httpGet("http://127.0.0.1:" + std::to_string(refused) + "/", {}, r.get()).err;
       },
       1, 0, "dial tcp 127.0.0.1:", false},
      {"no answer within the header limit",
       [&](const std::shared_ptr<Recorder>& r) {
         return internal::Do(bucketAt(silent.port(), r), "GET", "k", "", "", {}, nullptr).err;
       },
       1, 0, "timeout awaiting response headers", true},
      {"no answer to the TLS handshake",
       [&](const std::shared_ptr<Recorder>& r) {
         TransportLimits limits;
         limits.connect = milliseconds(300);
         return httpGet("https://127.0.0.1:" + std::to_string(silent.port()) + "/", limits, r.get())
             .err;
       },
       1, 0, "tls: the TLS handshake with 127.0.0.1:", true},
      {"a head cut short",
       [&](const std::shared_ptr<Recorder>& r) {
         return httpGet(stalling.url("/cut"), {}, r.get()).err;
       },
       1, 0, "the connection closed inside the answer's head", true},
      {"lengths that disagree",
       [&](const std::shared_ptr<Recorder>& r) {
         return httpGet(stalling.url("/lengths"), {}, r.get()).err;
       },
       1, 1, "Content-Length \"1, 2\" is not one length", true},
      {"a body that stops coming",
       [&](const std::shared_ptr<Recorder>& r) {
         Result<Response> get =
             internal::Do(bucketAt(stalling.port(), r), "GET", "k", "", "", {}, nullptr);
         if (!get.ok()) return get.err;
         return ReadAll(*get.value.body).err;
       },
       1, 1, "i/o timeout (no data for 300ms)", true},
      {"a header refused before sending",
       [&](const std::shared_ptr<Recorder>& r) {
         return internal::Do(bucketAt(silent.port(), r), "GET", "k", "", "",
                             {setHeader("X-Zuq-Meta", "a\r\nb")}, nullptr)
             .err;
       },
       0, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    // Wine's WinHTTP tells of the TCP connection only once a TLS handshake is done, and which
    // of its limits ends a handshake that stalls has not been measured.
    if (std::string(c.name) == "no answer to the TLS handshake") continue;
#endif
    auto recorder = std::make_shared<Recorder>();
    Error err = c.run(recorder);
    ASSERT_FALSE(err.ok());
    std::vector<RequestFacts> done = recorder->done();
    ASSERT_EQ(done.size(), c.records);
    EXPECT_EQ(recorder->heads().size(), c.heads);
    if (c.records == 0) continue;
    EXPECT_EQ(done[0].error, err.message());
    EXPECT_TRUE(contains(done[0].error, c.error)) << done[0].error;
    EXPECT_EQ(done[0].statusCode, c.heads == 0 ? 0 : 200);
    EXPECT_EQ(done[0].firstByteMs >= 0, c.heads > 0);
    EXPECT_GE(done[0].totalMs, 0);
    EXPECT_EQ(done[0].connectMs >= 0, c.connected);
    if (c.connected) {
      EXPECT_EQ(done[0].remoteAddress, "127.0.0.1");
    }
  }
}

class ObservedUpload : public MultipartEmulatorTest {};

// The parts of a multipart upload are exchanges of their own, reported from the workers.
TEST_F(ObservedUpload, EachPartIsRecordedFromItsWorker) {
  constexpr int64_t kPart = 102400;
  const std::string path = writeRandomFile("parts.bin", 4 * kPart + 99);  // 5 parts
  auto recorder = std::make_shared<Recorder>();
  Client client = New(emu_->hostEndpoint(), kKeyID, kSecret, {ObserveTransfers(recorder)}).value;
  // Slow answers keep several workers busy at once.
  ASSERT_TRUE(emu_->addFault(R"({"op": "part", "times": 0, "delay_head": 0.2})"));
  Error err = client.Bucket(kBucket).value.UploadFile("parts.bin", path, kPart, {Routines(3)});
  ASSERT_TRUE(err.ok()) << err.message();

  std::vector<RequestFacts> done = recorder->done();
  std::set<int> parts;
  int64_t partBytes = 0, allSent = 0;
  for (const RequestFacts& f : done) {
    allSent += f.bytesSent;
    if (f.method != "PUT") continue;
    EXPECT_TRUE(contains(f.path, "uploadId=")) << f.path;
    const size_t at = f.path.find("partNumber=");
    ASSERT_NE(at, std::string::npos) << f.path;
    parts.insert(std::stoi(f.path.substr(at + 11)));
    partBytes += f.bytesSent;
    EXPECT_EQ(f.statusCode, 200);
    EXPECT_GE(f.firstByteMs - f.requestSentMs, 150);
  }
  EXPECT_EQ(parts, (std::set<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(partBytes, 4 * kPart + 99);
  EXPECT_EQ(done.size(), 7u);  // initiate, five parts, complete
  EXPECT_EQ(recorder->sent(), allSent);
  EXPECT_GE(recorder->putThreads(), 2u);
}

}  // namespace
}  // namespace zuq
