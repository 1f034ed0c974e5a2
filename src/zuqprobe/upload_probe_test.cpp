/*
 * Tests the probe's local stages in a fresh working directory: the bucket-name rule, argument
 * checking and its choice of file and object name, the test file's bytes under two code pages,
 * temporary-file failure, removal of only probe-made files, and the whole flow up to the network
 * commands. UploadProbeTest hands every call one TempFailFileSystem and one StringWriter log, then
 * inspects the directory, the captured console and that log. ISTEMPCREATE and ENDPOINT are
 * globals, so tests set or reset them before relying on them.
 */
#include "zuqprobe/upload_probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "platform/console.h"
#include "support/probe_fixture.h"
#include "zuqprobe/encoding.h"
#include "zuqprobe/globals.h"
#include "zuqprobeinterface/logfile.h"

namespace {

namespace fs = std::filesystem;
using zuqprobe::ProbeResult;

// The advice texts are spelled out here instead of shared with the code, so a changed wording
// fails the tests.
const std::string kOnlyLetters = "Bucket名称只能包括小写字母，数字和短横线(-)";
const std::string kLetterFirst = "Bucket名称必须以小写字母或者数字开头";

TEST(CheckBucketTest, AllowedCharactersThenALetterOrDigitFirst) {
  // An empty advice marks a name that must pass; any other advice is the single suggestion
  // expected.
  const struct {
    const char* name;
    std::string advice;  // "" when the name passes
  } cases[] = {
      {"my-bucket-01", ""},
      {"9lives", ""},
      {"a|b", ""},  // "|" has always been let through
      {"my_bucket", kOnlyLetters},
      {"Abc", kOnlyLetters},
      {"a.b", kOnlyLetters},
      {"桶", kOnlyLetters},
      {"-abc", kLetterFirst},
      {"|ab", kLetterFirst},
      {"", kLetterFirst},
  };
  for (const auto& c : cases) {
    ProbeResult r = zuqprobe::checkBucket(c.name);
    if (c.advice.empty()) {
      EXPECT_FALSE(r) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name;
    // A failing name must give exactly one suggestion under the bucket title and carry no
    // underlying error.
    ASSERT_EQ(r->Suggestion.size(), 1u);
    EXPECT_EQ(r->Suggestion[0].first, "Bucket检测异常") << c.name;
    EXPECT_EQ(r->Suggestion[0].second, c.advice) << c.name;
    EXPECT_TRUE(r->ZuqError.ok());
  }
}

// A seam whose temporary file can be made to fail; everything else is the real LogFile.
class TempFailFileSystem : public zuqprobeinterface::LogFile {
 public:
  // Every call is counted, so tests can prove no file was attempted. When failing, it returns a
  // null file with a disk-full message instead of creating anything.
  zuq::Result<std::unique_ptr<zuq::File>> TempFile() override {
    ++tempFiles;
    if (failTemp) return {nullptr, zuq::Error::Text("open zuquploadtmp: no space left on device")};
    return LogFile::TempFile();
  }
  int tempFiles = 0;
  bool failTemp = false;
};

// Runs in a fresh working directory with the console captured and a UTF-8 log.
class UploadProbeTest : public zuqtest::ProbeTest {
 protected:
  static void writeFile(const std::string& path, const std::string& content) {
    // Binary mode, so the bytes on disk are exactly `content`.
    std::ofstream(path, std::ios::binary) << content;
  }
  std::vector<std::string> filesHere() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    // Sorted, so comparisons do not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
  }
  zuqprobe::UploadTarget check(const std::string& endpoint, const std::string& id,
                               const std::string& secret, const std::string& bucket,
                               const std::string& src, const std::string& object) {
    return zuqprobe::uploadArgumentCheck(fs_, endpoint, id, secret, bucket, src, object, log_);
  }
  static std::string onlyAdvice(const ProbeResult& r) {
    // A missing error and an error with extra entries both turn into a visible mismatch instead of
    // a crash.
    return r && r->Suggestion.size() == 1
               ? r->Suggestion[0].first + " -> " + r->Suggestion[0].second
               : "(not a single entry)";
  }

  zuq::StringWriter log_;
  TempFailFileSystem fs_;
};

TEST_F(UploadProbeTest, TheFirstEmptyArgumentIsTheOnlyOneReported) {
  const struct {
    const char *endpoint, *id, *secret, *bucket, *advice;
  } cases[] = {
      {"", "id", "secret", "", "EndPoint 不能为空！"},
      {"", "", "", "", "EndPoint 不能为空！"},
      {"ep", "", "", "", "AccessKeyID 不能为空！"},
      {"ep", "id", "", "", "AccessKeySecret不能为空!"},
      {"ep", "id", "secret", "", "BucketName 不能为空!"},
  };
  for (const auto& c : cases) {
    zuqprobe::UploadTarget t = check(c.endpoint, c.id, c.secret, c.bucket, "", "");
    EXPECT_EQ(onlyAdvice(t.err), std::string("参数检测异常 -> ") + c.advice);
    EXPECT_TRUE(t.err->ZuqError.ok());
    EXPECT_EQ(t.argFilePath + t.argObjectName, "");
  }
  // No test file is made before the arguments are complete.
  EXPECT_EQ(fs_.tempFiles, 0);
  // The log stays empty because the failure comes before getUploadFilePath writes anything.
  EXPECT_EQ(log_.out, "");
}

TEST_F(UploadProbeTest, SrcFileGivesTheObjectNameAfterTheLastSlash) {
  fs::create_directories("dir/sub");
  writeFile("dir/sub/a.txt", "a");
  const struct {
    const char *src, *object, *name;
  } cases[] = {
      {"dir/sub/a.txt", "", "a.txt"},
      {"dir/sub/a.txt", "chosen/name.bin", "chosen/name.bin"},
  };
  for (const auto& c : cases) {
    // The flag is set first to prove that a --src path clears it.
    zuqprobe::ISTEMPCREATE = true;  // left over from an earlier step
    zuqprobe::UploadTarget t = check("ep", "id", "secret", "bucket", c.src, c.object);
    EXPECT_FALSE(t.err) << onlyAdvice(t.err);
    EXPECT_EQ(t.argFilePath, c.src);
    EXPECT_EQ(t.argObjectName, c.name);
    EXPECT_FALSE(zuqprobe::ISTEMPCREATE);
  }
  EXPECT_EQ(fs_.tempFiles, 0);
}

TEST_F(UploadProbeTest, SrcThatIsMissingOrADirectoryFailsWithThePathInTheAdvice) {
  fs::create_directory("adir");
  zuqprobe::UploadTarget t = check("ep", "id", "secret", "bucket", "no/such.txt", "obj");
  EXPECT_EQ(onlyAdvice(t.err), "参数检测异常 -> 文件上传路径 --src (no/such.txt)不存在!");
  EXPECT_EQ(t.argFilePath + t.argObjectName, "");

  t = check("ep", "id", "secret", "bucket", "adir", "obj");
  EXPECT_EQ(onlyAdvice(t.err),
            "上传的不是文件肯能是目录 -> 请检查filePath(adir)是目录，而不是文件");
  EXPECT_EQ(t.argFilePath + t.argObjectName, "");
}

TEST_F(UploadProbeTest, WithoutSrcATestFileIsWrittenHereAndNamesTheObject) {
  zuqprobe::UploadTarget t = check("ep", "id", "secret", "bucket", "", "");
  ASSERT_FALSE(t.err) << onlyAdvice(t.err);
  // The pattern pins the form of name that LogFile::TempFile gives.
  EXPECT_TRUE(std::regex_match(t.argObjectName, std::regex("zuquploadtmp[0-9]{9}")))
      << t.argObjectName;
  EXPECT_EQ(t.argFilePath, (dir_ / t.argObjectName).string());
  EXPECT_TRUE(zuqprobe::ISTEMPCREATE);
  // Two writeLog calls join: "创建临时文件" and then "创建临时文件<name>成功".
  EXPECT_EQ(log_.out, "创建临时文件创建临时文件" + t.argObjectName + "成功");

  // The fixture's log is UTF-8, so the literal text is the expected bytes.
  std::string expected = "插入到文件\r\n";
  for (int i = 0; i < 600; ++i) expected += "0\n";
  for (int i = 0; i < 500; ++i) expected += "Vexmor存储服务";
  expected += "\r\n";
  std::ifstream in(t.argFilePath, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);

  // --object names the object; the file is still the temporary one.
  zuqprobe::UploadTarget named = check("ep", "id", "secret", "bucket", "", "wanted.txt");
  EXPECT_EQ(named.argObjectName, "wanted.txt");
  EXPECT_NE(named.argFilePath, t.argFilePath);
  // The second check made its own test file, so two now sit in the directory.
  EXPECT_EQ(filesHere().size(), 2u);
}

TEST_F(UploadProbeTest, TestFileTextFollowsTheLogCodePage) {
  zuqprobe::TempFileResult r = zuqprobe::createTempFile(fs_, "gbk");
  ASSERT_FALSE(r.err);
  std::ifstream in(r.filepathStr, std::ios::binary);
  const std::string content(std::istreambuf_iterator<char>(in), {});
  // "插入到文件" is five two-byte GBK characters; "存储服务" adds four per repetition.
  EXPECT_EQ(content.size(), (10 + 2) + 600 * 2 + (6 + 8) * 500 + 2);
  EXPECT_EQ(content.substr(0, 2), "\xb2\xe5");  // 插
  // Offset 12 is past the ten GBK bytes and "\r\n".
  EXPECT_EQ(content.substr(12, 4), "0\n0\n");
}

TEST_F(UploadProbeTest, TempFileFailureCarriesTheSeamError) {
  fs_.failTemp = true;
  zuqprobe::UploadTarget t = check("ep", "id", "secret", "bucket", "", "obj");
  ASSERT_TRUE(t.err);
  EXPECT_EQ(onlyAdvice(t.err),
            "创建临时文件失败 -> 请检查硬盘是否有足够空间用于创建临时文件，或其他原因");
  // The seam's message survives as the underlying error.
  EXPECT_EQ(t.err->ZuqError.message(), "open zuquploadtmp: no space left on device");
  EXPECT_EQ(t.argFilePath, "");
  EXPECT_FALSE(zuqprobe::ISTEMPCREATE);
  // With --object given, the failure line names "obj".
  EXPECT_EQ(log_.out, "创建临时文件创建临时文件obj失败");
}

TEST_F(UploadProbeTest, ABadBucketNameStillReturnsTheWrittenTestFile) {
  zuqprobe::UploadTarget t = check("ep", "id", "secret", "my_bucket", "", "");
  EXPECT_EQ(onlyAdvice(t.err), "Bucket检测异常 -> " + kOnlyLetters);
  // The file stays on disk, because the caller, not uploadArgumentCheck, removes it.
  EXPECT_TRUE(fs::exists(t.argFilePath));
  EXPECT_FALSE(t.argObjectName.empty());
}

TEST_F(UploadProbeTest, DeleteTempFileRemovesOnlyWhatTheProbeCreated) {
  writeFile("mine", "x");
  writeFile("users", "y");

  // Covers three cases: the flag set with the file present, the flag clear, and the flag set with
  // the file absent.
  zuqprobe::ISTEMPCREATE = true;
  zuqprobe::deleteTempFile("mine", log_);
  EXPECT_EQ(log_.out, "正在删除文件：mine......成功\r\n");

  log_.out.clear();
  zuqprobe::ISTEMPCREATE = false;
  zuqprobe::deleteTempFile("users", log_);
  EXPECT_EQ(log_.out, "正在删除文件：users......");
  EXPECT_EQ(filesHere(), std::vector<std::string>{"users"});

  log_.out.clear();
  zuqprobe::ISTEMPCREATE = true;
  zuqprobe::deleteTempFile("gone", log_);
  // The absent file gives the result-info line and "失败"; none of it reaches the console.
  EXPECT_EQ(log_.out, "正在删除文件：gone......\r\n删除上传的临时文件gone异常!\r\n失败\r\n");
  EXPECT_EQ(console_, "");
}

// The stages before the network commands, through the whole flow.
TEST_F(UploadProbeTest, FlowStopsAtTheFirstFailingStageAndRemovesTheTestFile) {
  // Every case first prints this; the cases differ only in what follows.
  const std::string argLine = "\r\n\n正在对上传的参数进行解析......";
  const struct {
    const char *mode, *endpoint, *bucket, *addr;
    std::string console, title, advice;
    // madeFile marks cases where a test file was written. Their log must then hold the removal
    // line and its "成功".
    bool madeFile;
  } cases[] = {
      {"Normal", "http://ep", "bucket", "127.0.0.1", argLine, "-m(--node)检测异常",
       "(Normal)不是正确的上传模式，请选择合适的上传模式", false},
      {"APPEND", "http://ep", "bucket", "127.0.0.1", argLine, "-m(--node)检测异常",
       "(APPEND)不是正确的上传模式，请选择合适的上传模式", false},
      {"", "", "", "127.0.0.1", argLine + "[×]\n", "参数检测异常", "EndPoint 不能为空！", false},
      {"append", "http://ep", "my_bucket", "127.0.0.1", argLine + "[×]\n", "Bucket检测异常",
       kOnlyLetters, true},
      {"multipart", " http://[::1 ", "bucket", "127.0.0.1", argLine + "[×]\n",
       "EndPoint参数检测异常", "EndPoint( http://[::1 )解析错误,请输入正确的EndPoint地址", true},
      {"", "http://ep", "bucket", "http://[::1", argLine + "[√]\n正在进行网络检测......[×]\n",
       "-a或--addr参数输入错误",
       "-a或--addr(http://[::1)不符合http域名规范，请输入正确的网络检测地址", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + "|" + c.endpoint + "|" + c.bucket + "|" + c.addr);
    // Globals are reset for each case, so a flag from the previous case cannot leak in.
    zuqprobe::resetGlobals();
    // The endpoint advice takes its text from the ENDPOINT global, so it must match the argument.
    zuqprobe::ENDPOINT = c.endpoint;
    console_.clear();
    log_.out.clear();
    ProbeResult r = zuqprobe::uploadZuq(fs_, "id", "secret", c.bucket, c.endpoint, "", "", c.mode,
                                        c.addr, log_);
    ASSERT_TRUE(r);
    EXPECT_EQ(console_, c.console);
    ASSERT_EQ(r->Suggestion.size(), 1u);
    EXPECT_EQ(r->Suggestion[0].first, c.title);
    EXPECT_EQ(r->Suggestion[0].second, c.advice);
    EXPECT_TRUE(r->ZuqError.ok()) << r->ZuqError.message();
    // The directory is empty in every case, proving that each failing path removed the test file
    // it made.
    EXPECT_EQ(filesHere(), std::vector<std::string>{});
    EXPECT_EQ(log_.out.find("正在删除文件：") != std::string::npos, c.madeFile) << log_.out;
    EXPECT_EQ(log_.out.find("成功\r\n") != std::string::npos, c.madeFile) << log_.out;
  }
}

}  // namespace
