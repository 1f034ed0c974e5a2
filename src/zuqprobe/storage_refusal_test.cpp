// A refusal of the storage service, received through the seam's storage operations, reaches the
// error report intact: the advice line of its error code, the service error's fields, and never
// the access key secret.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/emulator_suite.h"
#include "support/scratch.h"
#include "zuqprobe/advice.h"
#include "zuqprobe/globals.h"
#include "zuqprobe/probe_error.h"
#include "zuqprobeinterface/logfile.h"

namespace zuqprobe {
namespace {

namespace fs = std::filesystem;

// The emulator starts with this bucket and this key ID:secret pair; kWrongSecret differs from
// kSecret, so a request signed with it does not match.
const char kBucket[] = "refusalbucket";
const char kKeyID[] = "refusalTestKey";
const char kSecret[] = "FAKE-refusal-secret-1";
const char kWrongSecret[] = "FAKE-refusal-secret-2";

// Keeps every console line and raw log write in order. has needs an entry equal to the whole text,
// and joined puts all entries together, one per line, for substring checks.
class RecordingOut : public ReportOut {
 public:
  void line(const std::string& text) override { all.push_back(text); }
  void logRaw(const std::string& bytes) override { all.push_back(bytes); }
  bool has(const std::string& text) const {
    for (const auto& l : all) {
      if (l == text) return true;
    }
    return false;
  }
  std::string joined() const {
    std::string s;
    for (const auto& l : all) s += l + "\n";
    return s;
  }
  std::vector<std::string> all;
};

// emulatorArgs gives the emulator's command line: the one bucket and the one key pair the cases
// refer to.
class StorageRefusal : public zuqtest::EmulatorSuite<StorageRefusal> {
 public:
  static std::vector<std::string> emulatorArgs() {
    return {"--bucket", kBucket, "--key", std::string(kKeyID) + ":" + kSecret};
  }

 protected:
  void SetUp() override {
    // Stops SetUp if the emulator failed, before any global or working directory is touched.
    ASSERT_NO_FATAL_FAILURE(EmulatorSuite::SetUp());
    // Called in both SetUp and TearDown, so the globals each case sets do not reach other tests.
    resetGlobals();
    // Sets a temporary working directory, so upload.txt and the downloaded "saved" land there and
    // go with it.
    cwd_ = std::make_unique<zuqtest::TempCwd>();
    std::ofstream("upload.txt") << "to be refused";
  }
  void TearDown() override {
    resetGlobals();
    cwd_.reset();
  }

  std::unique_ptr<zuqtest::TempCwd> cwd_;
};

TEST_F(StorageRefusal, ReachesTheErrorReportAsTheAdviceOfItsCode) {
  struct Case {
    const char* what;
    std::string keyID, secret, bucket, object;
    bool download;  // the download probe fetches with the bucket handle directly
    std::string code;
    std::string advice;
  };
  // Each case gets exactly one input wrong. The expected advice is matched as a whole line,
  // including its trailing spaces, tab and newline, which differ between codes.
  const Case cases[] = {
      {"wrong secret", kKeyID, kWrongSecret, kBucket, "a.txt", false, "SignatureDoesNotMatch",
       "提供的AccessKeySecret可能不正确 \t\n"},
      {"unknown key id", "noSuchKeyID", kSecret, kBucket, "a.txt", false, "InvalidAccessKeyId",
       "提供的AccessKeyID可能不正确  \t\n"},
      {"missing bucket", kKeyID, kSecret, "nosuchbucket", "a.txt", false, "NoSuchBucket",
       "提供的Bucket(nosuchbucket)可能不正确  \t\n"},
      {"missing object", kKeyID, kSecret, kBucket, "absent.txt", true, "NoSuchKey",
       "提供的Object(absent.txt)可能在服务器端不存在，请检查Object是否正确  \t\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The globals mirror the case's inputs; the expected advice texts quote c.bucket and c.object.
    ENDPOINT = emu_->hostEndpoint();
    ACCESSKEYID = c.keyID;
    BUCKETNAME = c.bucket;
    OBJECTNAME = c.object;

    zuqprobeinterface::LogFile lf;
    // The client is built from the case's key ID and secret; no secret global is set here.
    auto client = lf.New(ENDPOINT, c.keyID, c.secret, false);
    ASSERT_TRUE(client.ok());
    auto bucket = lf.Bucket(client.value, c.bucket);
    ASSERT_TRUE(bucket.ok());
    zuq::Error err;
    // The download goes through the bucket handle's GetObjectToFile, while the uploads go through
    // lf.BucketPutObject with the opened file.
    if (c.download) {
      err = bucket.value.GetObjectToFile(c.object, "saved");
    } else {
      auto file = lf.OsOpen("upload.txt");
      ASSERT_TRUE(file.ok());
      err = lf.BucketPutObject(bucket.value, c.object, *file.value);
    }
    // A failure that is not a service error ends the case with its message instead of checking the
    // report.
    ASSERT_NE(err.as<zuq::ServiceError>(), nullptr) << err.message();

    RecordingOut out;
    ZuqErrorPrint(out, zuqProbeError(err));
    EXPECT_TRUE(out.has(c.advice)) << out.joined();
    EXPECT_EQ(out.joined().find("根据错误码"), std::string::npos) << out.joined();
    // The code line must be framed by CRLF and a trailing space, checked anywhere in the joined
    // output.
    EXPECT_NE(out.joined().find("\r\nErrorCode: " + c.code + " \r\n"), std::string::npos)
        << out.joined();
    // The secret must appear in no recorded entry, raw log bytes included.
    EXPECT_EQ(out.joined().find(c.secret), std::string::npos);
  }
}

}  // namespace
}  // namespace zuqprobe
