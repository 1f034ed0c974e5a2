/*
 * Tests the three upload modes in two ways. UploadModesTest runs them against RecordingStorage, a
 * seam that logs each storage call and answers puts, appends and opens as told. Its client points
 * at a refused loopback port, so the library's own requests fail: the existence question, the
 * deletion of the test object and the multipart upload. The tests check the order of calls, the
 * log text, the returned entry or error, and whether the run globals changed. UploadModesOnService
 * runs every mode against the emulator and reads its request log. It shows that an existing object
 * stops each mode after a single HEAD, and that a refused HEAD does not stop it.
 */
#include "zuqprobe/upload_modes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/emulator_suite.h"
#include "support/loopback.h"
#include "support/probe_fixture.h"
#include "zuq/bucket.h"
#include "zuq/client.h"
#include "zuqprobe/encoding.h"
#include "zuqprobe/globals.h"
#include "zuqprobeinterface/logfile.h"

namespace {

namespace fs = std::filesystem;
using zuqprobe::ProbeResult;

// Records the storage calls that go through the seam and answers them as told. The client it
// makes points at a refused loopback port, so the requests the modes send directly to the
// library (the deletion of the test object, the multipart upload) fail.
class RecordingStorage : public zuqprobeinterface::LogFile {
 public:
  zuq::Result<zuq::Client> New(const std::string& endpoint, const std::string& id,
                               const std::string& secret, bool cname) override {
    // Records the endpoint, the id and the cname flag, then either fails with newErr or makes a
    // client aimed at the refused port whatever the endpoint was. That is why
    // refuseExistingObject's failed question lets each mode go on here.
    calls.push_back("New " + endpoint + " " + id + (cname ? " cname" : ""));
    if (newErr) return {{}, newErr};
    return zuq::New("http://127.0.0.1:" + std::to_string(zuqtest::refusedLoopbackPort()), id,
                    secret);
  }
  zuq::Result<zuq::Bucket> Bucket(const zuq::Client& client, const std::string& name) override {
    calls.push_back("Bucket " + name);
    return client.Bucket(name);
  }
  zuq::Error BucketPutObject(const zuq::Bucket&, const std::string& key, zuq::File& file) override {
    // Reads the whole file into the record, so a test can check that the mode handed over the
    // file's own content.
    calls.push_back("Put " + key + " " + zuq::ReadAll(file).value);
    return putErr;
  }
  zuq::Result<int64_t> BucketAppendObject(const std::string& key, zuq::Reader& reader,
                                          const zuq::Bucket&, int64_t position) override {
    const std::string body = zuq::ReadAll(reader).value;
    calls.push_back("Append " + key + " @" + std::to_string(position) + " " + body);
    // The counter starts at 1 on the first append, so with failAppend left at 0 no append fails.
    // Each append answers position plus body length, e.g. 0 + 600 = 600 for a 600-byte first
    // append.
    if (++appends == failAppend) return {0, zuq::Error::Text("append refused")};
    return {position + int64_t(body.size()), {}};
  }
  zuq::Error BucketDeleteObject(const zuq::Bucket&, const std::string& key) override {
    calls.push_back("Delete " + key);
    return zuq::Error();
  }
  zuq::Result<std::unique_ptr<zuq::File>> OsOpen(const std::string& name) override {
    calls.push_back("OsOpen " + name);
    if (failOpen) return {nullptr, zuq::Error::Text("open " + name + ": permission denied")};
    return LogFile::OsOpen(name);
  }

  std::vector<std::string> calls;
  zuq::Error newErr, putErr;
  int appends = 0, failAppend = 0;
  bool failOpen = false;
};

class UploadModesTest : public zuqtest::ProbeTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProbeTest::SetUp());
    // Globals a failed mode must leave alone.
    zuqprobe::OBJECTNAME = "before";
    zuqprobe::FILESIZE = "size before";
    zuqprobe::FILETIME = "time before";
  }
  std::string file(const std::string& content) {
    const std::string path = (dir_ / "src.txt").string();
    // Always the same name in dir_, so a later call in a test overwrites the earlier file.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  void expectGlobalsUntouched() {
    EXPECT_EQ(zuqprobe::OBJECTNAME, "before");
    EXPECT_EQ(zuqprobe::FILESIZE, "size before");
    EXPECT_EQ(zuqprobe::FILETIME, "time before");
  }
  static void expectOnlyZuqError(const ProbeResult& r, const std::string& text) {
    ASSERT_TRUE(r);
    // A library error comes back with no advice of its own and its message in ZuqError.
    EXPECT_TRUE(r->Suggestion.empty());
    EXPECT_EQ(r->ZuqError.message(), text);
  }
  static void expectOnlyEntry(const ProbeResult& r, const std::string& title,
                              const std::string& advice) {
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Suggestion.size(), 1u);
    EXPECT_EQ(r->Suggestion[0].first, title);
    EXPECT_EQ(r->Suggestion[0].second, advice);
    // A file or existence problem is the reverse: exactly one title and advice entry, and an ok
    // ZuqError.
    EXPECT_TRUE(r->ZuqError.ok());
  }
  // Whether the duration text ends in one of its units.
  static bool looksLikeDuration(const std::string& t) {
    // The size check requires at least one character before the unit. Because "s" also ends the
    // other units, any of them is accepted; a bare "0" is accepted too.
    for (const char* unit : {"ns", "µs", "ms", "s"}) {
      if (t.size() > std::strlen(unit) &&
          t.compare(t.size() - std::strlen(unit), std::strlen(unit), unit) == 0)
        return true;
    }
    return t == "0";
  }

  RecordingStorage storage_;
  zuq::StringWriter log_;
};

TEST_F(UploadModesTest, NormalPutsTheFileAndAFailedDeletionIsOnlyLogged) {
  zuqprobe::CNAME = true;
  const std::string path = file(std::string(1023, 'n'));
  ProbeResult r =
      zuqprobe::normalUpLoad(storage_, "http://ep", "id", "secret", path, "obj.txt", "bkt", log_);
  EXPECT_FALSE(r);
  // No Delete appears because the normal mode deletes its test object directly on the library, not
  // through the seam. The failed deletion shows only in the log below.
  EXPECT_EQ(storage_.calls,
            (std::vector<std::string>{"New http://ep id cname", "Bucket bkt", "OsOpen " + path,
                                      "Put obj.txt " + std::string(1023, 'n')}));
  // The deletion fails at the refused port; the normal wording writes its trouble line before
  // "失败", unlike the other modes.
  EXPECT_EQ(log_.out, "删除Object(obj.txt )......删除Object( obj.txt异常失败\r\n");
  EXPECT_EQ(zuqprobe::OBJECTNAME, "obj.txt");
  EXPECT_EQ(zuqprobe::FILESIZE, "1023B");
  EXPECT_TRUE(looksLikeDuration(zuqprobe::FILETIME)) << zuqprobe::FILETIME;
}

TEST_F(UploadModesTest, NormalRefusedUploadIsReturnedAsIsAndNothingIsDeleted) {
  zuq::ServiceError refused;
  refused.Code = "SignatureDoesNotMatch";
  refused.StatusCode = 403;
  // The ServiceError survives zuqProbeError as itself, so as<ServiceError> below finds its Code.
  storage_.putErr = refused;
  ProbeResult r =
      zuqprobe::normalUpLoad(storage_, "http://ep", "id", "secret", file("x"), "obj", "bkt", log_);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Suggestion.empty());
  ASSERT_NE(r->ZuqError.as<zuq::ServiceError>(), nullptr);
  EXPECT_EQ(r->ZuqError.as<zuq::ServiceError>()->Code, "SignatureDoesNotMatch");
  // The log is empty because a failed put returns before deleteTestObject is called.
  EXPECT_EQ(log_.out, "");
  expectGlobalsUntouched();
}

TEST_F(UploadModesTest, NormalFileProblemsCarryTheirOwnAdvice) {
  const std::string missing = (dir_ / "missing.txt").string();
  expectOnlyEntry(zuqprobe::normalUpLoad(storage_, "ep", "id", "k", missing, "o", "b", log_),
                  "需要上传的文件不存在", "请检查filePath(" + missing + ")是否正确");

  // The file exists, so checkFileIsExist passes and only the seam's OsOpen fails.
  storage_.failOpen = true;
  const std::string path = file("x");
  expectOnlyEntry(zuqprobe::normalUpLoad(storage_, "ep", "id", "k", path, "o", "b", log_),
                  "文件打开出现异常", "请检查filePath(" + path + ")是否正确");

  // openBucket runs before any file check, so the client error wins even though failOpen is still
  // set.
  storage_.newErr = zuq::Error::Text("client refused");
  expectOnlyZuqError(zuqprobe::normalUpLoad(storage_, "ep", "id", "k", path, "o", "b", log_),
                     "client refused");
  expectGlobalsUntouched();
}

TEST_F(UploadModesTest, AppendSendsFileFillerFileAtTheReturnedPositions) {
  const std::string content(600, 'a');
  const std::string path = file(content);
  ProbeResult r =
      zuqprobe::appendUpload(storage_, "http://ep", "id", "secret", "bkt", "obj", path, log_);
  EXPECT_FALSE(r);
  EXPECT_EQ(storage_.calls,
            (std::vector<std::string>{"New http://ep id", "Bucket bkt", "Delete obj",
                                      "Append obj @0 " + content,
                                      "Append obj @600 YourObjectValueasfdsadfkasdjf",
                                      "OsOpen " + path, "Append obj @629 " + content}));
  // Append wording writes no trouble line, just the failure.
  EXPECT_EQ(log_.out, "正在删除Object (obj)......失败\r\n");
  EXPECT_EQ(zuqprobe::OBJECTNAME, "obj");
  // 1200 bytes, twice the 600-byte file, shown as "1KB".
  EXPECT_EQ(zuqprobe::FILESIZE, "1KB");  // twice the file, without the filler
  EXPECT_TRUE(looksLikeDuration(zuqprobe::FILETIME)) << zuqprobe::FILETIME;
}

TEST_F(UploadModesTest, AppendStopsAtTheFirstFailure) {
  const std::string path = file("abc");
  // The second append, the filler, fails. The mode returns there, so the file is never opened a
  // second time.
  storage_.failAppend = 2;
  expectOnlyZuqError(
      zuqprobe::appendUpload(storage_, "ep", "id", "secret", "bkt", "obj", path, log_),
      "append refused");
  EXPECT_EQ(storage_.calls.back(), "Append obj @3 YourObjectValueasfdsadfkasdjf");

  // A fresh storage clears the recorded calls and the append counter.
  storage_ = RecordingStorage();
  storage_.failOpen = true;
  // The first open goes through local_files and succeeds, so the failure is the second open inside
  // the stage.
  expectOnlyEntry(zuqprobe::appendUpload(storage_, "ep", "id", "secret", "bkt", "obj", path, log_),
                  "需要上传的文件打开异常", "请检测参数localFile(" + path + ")是否正确");

  const std::string missing = (dir_ / "missing").string();
  expectOnlyEntry(
      zuqprobe::appendUpload(storage_, "ep", "id", "secret", "bkt", "obj", missing, log_),
      "文件打开异常", "请检测参数localFile(" + missing + ")是否正确");
  // Every failure above returns before deleteTestObject, so nothing was logged.
  EXPECT_EQ(log_.out, "");
  expectGlobalsUntouched();
}

TEST_F(UploadModesTest, MultipartUploadErrorIsReturnedWithoutDeletion) {
  // 300000 bytes is three parts of kMultipartPartSize: 102400 * 2 = 204800 < 300000 <= 307200.
  // UploadFile goes straight to the refused port and fails, so nothing is deleted or logged.
  const std::string path = file(std::string(300000, 'm'));
  ProbeResult r =
      zuqprobe::multipartUpload(storage_, "http://ep", "id", "secret", "bkt", "obj", path, log_);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Suggestion.empty());
  EXPECT_FALSE(r->ZuqError.ok());
  EXPECT_EQ(log_.out, "");
  expectGlobalsUntouched();
}

// The modes against the emulator, where an object can already hold a customer's data.
class UploadModesOnService : public zuqtest::EmulatorSuite<UploadModesOnService> {
 public:
  static constexpr const char* kBucket = "modesbucket";
  static constexpr const char* kKeyID = "modesTestKey";
  static constexpr const char* kSecret = "FAKE-modes-secret-1";
  static std::vector<std::string> emulatorArgs() {
    return {"--bucket", kBucket, "--key", std::string(kKeyID) + ":" + kSecret};
  }

 protected:
  using Mode = ProbeResult (*)(zuqprobeinterface::IFileSystem&, const std::string&,
                               const std::string&, const std::string&, const std::string&,
                               const std::string&, const std::string&, const zuqprobe::Run&);
  struct NamedMode {
    const char* name;
    Mode run;
  };
  // The normal mode takes its arguments in another order.
  static ProbeResult normal(zuqprobeinterface::IFileSystem& fs, const std::string& ep,
                            const std::string& id, const std::string& key,
                            const std::string& bucket, const std::string& object,
                            const std::string& path, const zuqprobe::Run& log) {
    return zuqprobe::normalUpLoad(fs, ep, id, key, path, object, bucket, log);
  }
  static constexpr NamedMode kModes[] = {{"normal", normal},
                                         {"append", zuqprobe::appendUpload},
                                         {"multipart", zuqprobe::multipartUpload}};

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EmulatorSuite::SetUp());
    // Reset in SetUp and TearDown alike, so OBJECTNAME reads empty for a mode that stopped early.
    zuqprobe::resetGlobals();
    // The temporary working directory also receives the multipart checkpoint localFile + ".cp",
    // which sits next to path_.
    cwd_ = std::make_unique<zuqtest::TempCwd>();
    path_ = (cwd_->dir() / "upload.txt").string();
    std::ofstream(path_, std::ios::binary) << std::string(1500, 'u');
  }
  void TearDown() override {
    zuqprobe::resetGlobals();
    cwd_.reset();
  }
  void putObject(const std::string& key, const std::string& content) {
    zuq::Result<zuq::Client> client = zuq::New(emu_->hostEndpoint(), kKeyID, kSecret);
    ASSERT_TRUE(client.ok());
    zuq::BytesReader body(content);
    // Written with a client of its own, so the seam and the run's records see none of it.
    ASSERT_TRUE(client.value.Bucket(kBucket).value.PutObject(key, body).ok());
  }
  // Reads the methods of the requests logged after seq, in log order.
  static std::vector<std::string> methodsSince(long seq) {
    nlohmann::json log =
        nlohmann::json::parse(emu_->admin("GET", "requests", "since=" + std::to_string(seq)).body);
    std::vector<std::string> methods;
    for (const auto& r : log) methods.push_back(r["method"].get<std::string>());
    return methods;
  }
  static long lastSeq() {
    nlohmann::json log = nlohmann::json::parse(emu_->admin("GET", "requests").body);
    // An empty log gives 0, so methodsSince then returns every request.
    return log.empty() ? 0 : log.back()["seq"].get<long>();
  }

  std::unique_ptr<zuqtest::TempCwd> cwd_;
  std::string path_;
  zuq::StringWriter log_;
};

TEST_F(UploadModesOnService, AnExistingObjectStopsEveryModeBeforeItChangesAnything) {
  for (const NamedMode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    // Written again on each round, so every mode faces the same existing object.
    ASSERT_NO_FATAL_FAILURE(putObject("taken.txt", "the customer's own data"));
    const long since = lastSeq();
    // A plain LogFile seam, so each storage call reaches the emulator.
    zuqprobeinterface::LogFile seam;
    ProbeResult r = mode.run(seam, "http://" + emu_->hostEndpoint(), kKeyID, kSecret, kBucket,
                             "taken.txt", path_, log_);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Suggestion.size(), 1u);
    EXPECT_EQ(r->Suggestion[0].first, "Object已存在");
    EXPECT_EQ(r->Suggestion[0].second,
              "Bucket(modesbucket)中已存在Object(taken.txt)，上传检测会覆盖并删除它，请用-o(--"
              "object)指定一个Bucket中不存在的Object名称");
    EXPECT_TRUE(r->ZuqError.ok());
    // Exactly one request, the existence question; no DELETE, PUT or POST followed it.
    EXPECT_EQ(methodsSince(since), std::vector<std::string>{"HEAD"});
    EXPECT_EQ(emu_->object(kBucket, "taken.txt").body, "the customer's own data");
    // Stays empty because the mode returned before recordTransfer.
    EXPECT_EQ(zuqprobe::OBJECTNAME, "");
  }
  EXPECT_EQ(log_.out, "");
}

// Only an answer that the object exists stops the upload: a refused question does not.
TEST_F(UploadModesOnService, AHeadTheServiceRefusesLetsEveryModeUpload) {
  for (const NamedMode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    ASSERT_TRUE(emu_->reset());
    // A HEAD answered 403 is not a clear "exists", so each mode is expected to upload.
    ASSERT_TRUE(emu_->addFault(R"({"op": "head", "status": 403, "times": 0})"));
    const long since = lastSeq();
    zuqprobeinterface::LogFile seam;
    ProbeResult r = mode.run(seam, "http://" + emu_->hostEndpoint(), kKeyID, kSecret, kBucket,
                             "fresh.txt", path_, log_);
    EXPECT_FALSE(r) << r->ZuqError.message();
    const std::vector<std::string> methods = methodsSince(since);
    // At least the HEAD, one transfer request and the DELETE; the number between them differs by
    // mode.
    ASSERT_GE(methods.size(), 3u);
    EXPECT_EQ(methods.front(), "HEAD");
    EXPECT_EQ(methods.back(), "DELETE");  // the test object, removed after the transfer
    EXPECT_EQ(zuqprobe::OBJECTNAME, "fresh.txt");
    // 404 shows that the test object was deleted again after the transfer.
    EXPECT_EQ(emu_->object(kBucket, "fresh.txt").status, 404);
  }
}

}  // namespace
