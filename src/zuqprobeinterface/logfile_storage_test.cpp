// The storage operations of LogFile: the client options New passes, and put, append and delete
// of objects through the seam against the emulator.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/emulator_suite.h"
#include "support/scratch.h"
#include "zuq/conn.h"
#include "zuq/io.h"
#include "zuq/transfer_observer.h"
#include "zuqprobeinterface/filesystem.h"
#include "zuqprobeinterface/logfile.h"

namespace {

namespace fs = std::filesystem;
using zuqprobeinterface::LogFile;
using zuqtest::EmulatorSuite;

// The emulator is started with this bucket and key pair, so only clients built from these
// constants are accepted.
const char kBucket[] = "seambucket";
const char kKeyID[] = "seamTestKey";
const char kSecret[] = "FAKE-seam-secret-1";

// Each case checks that the endpoint, key ID and flag reach the client's Config unchanged, and
// which URL kind the connection chose. The IP endpoint stays an IP kind even with the flag set.
TEST(LogFileNew, CnameFlagIsTheOnlyClientOption) {
  LogFile lf;
  struct Case {
    std::string endpoint;
    bool cname;
    int wantURLKind;
  };
  const Case cases[] = {
      {"files.example.com", false, zuq::urlKindBucketHost},
      {"files.example.com", true, zuq::urlKindCname},
      {"http://127.0.0.1:8080", true, zuq::urlKindIP},  // an IP endpoint keeps its form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint + (c.cname ? " with" : " without") + " cname");
    auto client = lf.New(c.endpoint, kKeyID, kSecret, c.cname);
    ASSERT_TRUE(client.ok());
    ASSERT_NE(client.value.Config, nullptr);
    EXPECT_EQ(client.value.Config->Endpoint, c.endpoint);
    EXPECT_EQ(client.value.Config->AccessKeyID, kKeyID);
    EXPECT_EQ(client.value.Config->IsCname, c.cname);
    EXPECT_EQ(client.value.Conn->url->Type, c.wantURLKind);
  }
}

// Bucket performs no check on the name: an empty or malformed name still yields an ok handle.
// Every handle shares the client's Config pointer.
TEST(LogFileBucket, AnyNameGivesAHandleOnTheSameClient) {
  LogFile lf;
  auto client = lf.New("localhost:1", kKeyID, kSecret, false);
  ASSERT_TRUE(client.ok());
  for (const std::string name : {"", "Not_A_Valid_Bucket", "b"}) {
    auto bucket = lf.Bucket(client.value, name);
    EXPECT_TRUE(bucket.ok()) << name;
    EXPECT_EQ(bucket.value.BucketName, name);
    EXPECT_EQ(bucket.value.Client.Config, client.value.Config);
  }
}

// One emulator (with a custom domain bound to the bucket) for the suite, reset before each test.
class LogFileStorage : public EmulatorSuite<LogFileStorage> {
 public:
  // Binds the custom domain files.localhost to the bucket, for the CNAME test below.
  static std::vector<std::string> emulatorArgs() {
    return {"--bucket", kBucket,
            "--key",    std::string(kKeyID) + ":" + kSecret,
            "--cname",  std::string("files.localhost=") + kBucket};
  }

 protected:
  // The base SetUp runs first. The fresh working directory then keeps the files that fileWith
  // writes apart from test to test.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EmulatorSuite::SetUp());
    cwd_ = std::make_unique<zuqtest::TempCwd>();
    dir_ = cwd_->dir();
  }
  // Destroying the TempCwd restores the previous working directory before the next test starts.
  void TearDown() override { cwd_.reset(); }

  // A bucket handle made through the seam.
  zuq::Bucket bucketVia(const std::string& endpoint, bool cname) {
    // EXPECT rather than ASSERT, because this helper returns a value; a failed client still flows
    // into Bucket.
    auto client = lf_.New(endpoint, kKeyID, kSecret, cname);
    EXPECT_TRUE(client.ok());
    return lf_.Bucket(client.value, kBucket).value;
  }
  // A file with `content`, opened for reading, as the upload probe hands it over.
  std::unique_ptr<zuq::File> fileWith(const std::string& name, const std::string& content) {
    // The temporary stream is flushed and closed at the end of this statement, before OsOpen reads
    // the file.
    std::ofstream(name, std::ios::binary) << content;
    auto f = lf_.OsOpen(name);
    EXPECT_TRUE(f.ok()) << f.err.message();
    return std::move(f.value);
  }
  // Parsing without exceptions yields a discarded value on a malformed body instead of throwing.
  static nlohmann::json objects() {
    auto answer = emu_->admin("GET", "objects", "bucket=" + std::string(kBucket));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return nlohmann::json::parse(answer.body, nullptr, false);
  }

  LogFile lf_;
  std::unique_ptr<zuqtest::TempCwd> cwd_;
  fs::path dir_;
};

// "first;" is 6 bytes appended at 0, so the next position is 6. "second" adds 6 more from there,
// giving 12, and the stored body is the two joined.
TEST_F(LogFileStorage, PutAppendAndDeleteRoundTrip) {
  zuq::Bucket bucket = bucketVia(emu_->hostEndpoint(), false);

  auto file = fileWith("zuquploadtmp123456789", "uploaded through the seam");
  zuq::Error err = lf_.BucketPutObject(bucket, "zuqprobeTestUpload20240101120000", *file);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(emu_->object(kBucket, "zuqprobeTestUpload20240101120000").body,
            "uploaded through the seam");

  zuq::BytesReader first("first;"), second("second");
  auto p1 = lf_.BucketAppendObject("appended", first, bucket, 0);
  ASSERT_TRUE(p1.ok()) << p1.err.message();
  EXPECT_EQ(p1.value, 6);
  auto p2 = lf_.BucketAppendObject("appended", second, bucket, p1.value);
  ASSERT_TRUE(p2.ok()) << p2.err.message();
  EXPECT_EQ(p2.value, 12);
  EXPECT_EQ(emu_->object(kBucket, "appended").body, "first;second");

  auto listed = objects();
  // Exactly the put object and the appended object exist.
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& o : listed) {
    // Neither key has an extension.
    EXPECT_EQ(o["content_type"], "application/octet-stream") << o["key"];
  }

  EXPECT_TRUE(lf_.BucketDeleteObject(bucket, "zuqprobeTestUpload20240101120000").ok());
  EXPECT_TRUE(lf_.BucketDeleteObject(bucket, "appended").ok());
  EXPECT_TRUE(objects().empty());
}

// The domain carries the emulator's port. With the flag set, the client sends requests to that
// host as the bucket's own address.
TEST_F(LogFileStorage, CnameFlagAddressesTheBucketThroughItsCustomDomain) {
  const std::string domain = "files.localhost:" + std::to_string(emu_->port());
  auto file = fileWith("local.txt", "via custom domain");

  zuq::Error err = lf_.BucketPutObject(bucketVia(domain, true), "c.txt", *file);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(emu_->object(kBucket, "c.txt").body, "via custom domain");

  // Without the flag the bucket name is put in front of the custom domain, which names no
  // bucket of the service.
  ASSERT_TRUE(file->Seek(0).ok());
  // The rewind above matters because the first put read the file to its end. The 404 shows that
  // nothing was stored under d.txt.
  err = lf_.BucketPutObject(bucketVia(domain, false), "d.txt", *file);
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(emu_->object(kBucket, "d.txt").status, 404);
}

// The delete fault answers 200 with an empty body. The seam must hand back the library's
// UnexpectedStatusCodeError as is, reporting 200.
TEST_F(LogFileStorage, LibraryErrorsComeBackUnchanged) {
  zuq::Bucket bucket = bucketVia(emu_->hostEndpoint(), false);
  ASSERT_TRUE(emu_->addFault(R"({"op": "delete", "status": 200, "body": ""})"));
  zuq::Error err = lf_.BucketDeleteObject(bucket, "k");
  ASSERT_NE(err.as<zuq::UnexpectedStatusCodeError>(), nullptr) << err.message();
  EXPECT_EQ(err.as<zuq::UnexpectedStatusCodeError>()->Got(), 200);

  // The append fault answers 503. The result carries the ServiceError, and its value is 0.
  ASSERT_TRUE(emu_->addFault(R"({"op": "append", "status": 503})"));
  zuq::BytesReader body("x");
  auto next = lf_.BucketAppendObject("k", body, bucket, 0);
  ASSERT_NE(next.err.as<zuq::ServiceError>(), nullptr) << next.err.message();
  EXPECT_EQ(next.err.as<zuq::ServiceError>()->StatusCode, 503);
  EXPECT_EQ(next.value, 0);
}

// openBucket: whoever opens a bucket gets its requests told to the run's observer, without
// attaching it itself.
class CountingObserver : public zuq::TransferObserver {
 public:
  // Records "METHOD path" for each finished request, in the order they finish.
  void requestDone(const zuq::RequestFacts& facts) override {
    done.push_back(facts.method + " " + facts.path);
  }
  std::vector<std::string> done;
};

// Paths carry no bucket name because the localhost endpoint puts the bucket in the host.
TEST_F(LogFileStorage, OpenBucketLetsTheObserverSeeEveryRequest) {
  auto observer = std::make_shared<CountingObserver>();
  auto bucket = zuqprobeinterface::openBucket(lf_, emu_->hostEndpoint(), kKeyID, kSecret, false,
                                              kBucket, observer);
  ASSERT_TRUE(bucket.ok()) << bucket.err.message();
  zuq::BytesReader body("observed");
  ASSERT_TRUE(bucket.value.PutObject("seen.txt", body).ok());
  ASSERT_TRUE(bucket.value.DeleteObject("seen.txt").ok());
  EXPECT_EQ(observer->done, (std::vector<std::string>{"PUT /seen.txt", "DELETE /seen.txt"}));

  // Without an observer the bucket works all the same.
  auto plain = zuqprobeinterface::openBucket(lf_, emu_->hostEndpoint(), kKeyID, kSecret, false,
                                             kBucket, nullptr);
  ASSERT_TRUE(plain.ok()) << plain.err.message();
  EXPECT_TRUE(plain.value.DeleteObject("seen.txt").ok());
  // The count stays at 2: a bucket opened with a null observer reports its delete to nobody.
  EXPECT_EQ(observer->done.size(), 2u);
}

}  // namespace
