#include "zuqprobe/download_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "platform/console.h"
#include "support/probe_fixture.h"
#include "zuqprobe/encoding.h"
#include "zuqprobe/globals.h"
#include "zuqprobeinterface/logfile.h"

namespace {

namespace fs = std::filesystem;
using zuqprobe::filePathCheck;
using zuqprobe::LocalFileResult;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Runs each test in a fresh temporary directory as the working directory, with a UTF-8 log, the
// run globals reset and console output collected.
class DownloadProbeTest : public zuqtest::ProbeTest {
 protected:
};

TEST(TestObjectContentTest, IsNineGreetingsWithTwoAsciiAndSixFullWidthCommas) {
  std::string expected = "zuq help you";
  for (int i = 1; i < 9; ++i) expected += std::string(i <= 2 ? "," : "，") + "zuq help you";
  expected += "!";
  EXPECT_EQ(std::string(zuqprobe::kTestObjectContent), expected);
  EXPECT_EQ(sizeof(zuqprobe::kTestObjectContent) - 1, 129u);
}

TEST(DownloadArgumentCheckTest, FirstEmptyValueThenBucketRule) {
  struct Case {
    const char *id, *key, *bucket, *endpoint;
    const char *title, *advice;  // nullptr: passes
  } cases[] = {
      {"", "", "", "", "参数检测问题", "AccessKeyID 不能为空!"},
      {"id", "", "b", "e", "参数检测问题", "AccessKeySecret 不能为空！"},
      {"id", "k", "", "", "参数检测问题", "BucketName 不能为空！"},
      {"id", "k", "b", "", "参数检测问题", "EndPoint 不能为空！"},
      {"id", "k", "My_bucket", "e", "Bucket检测异常",
       "Bucket名称只能包括小写字母，数字和短横线(-)"},
      {"id", "k", "-abc", "e", "Bucket检测异常", "Bucket名称必须以小写字母或者数字开头"},
      {"id", "k", "my-bucket1", "e", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + "|" + c.key + "|" + c.bucket + "|" + c.endpoint);
    zuqprobe::ProbeResult r = zuqprobe::downloadArgumentCheck(c.id, c.key, c.bucket, c.endpoint);
    if (c.title == nullptr) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->Suggestion.size(), 1u);
    EXPECT_EQ(r->Suggestion[0].first, c.title);
    EXPECT_EQ(r->Suggestion[0].second, c.advice);
    EXPECT_TRUE(r->ZuqError.ok());
  }
}

TEST_F(DownloadProbeTest, FilePathCheckSettlesTheLocalFile) {
  const std::string d = dir_.string();
  fs::create_directories(dir_ / "sub" / "deeper");
  writeFile(dir_ / "bare.txt", "keep");
  const std::regex stamped("zuqfilestore[0-9]{14}");
  // The paths are written with "/", which separates on every system.
  struct Case {
    std::string path, getfilename;
    std::string want;  // a trailing "*" stands for the default name
  } cases[] = {
      {"", "", d + "/*"},
      {"", "fromurl.bin", d + "/fromurl.bin"},
      {"sub/", "", "sub/*"},  // a relative directory stays relative
      {d + "/sub/", "", d + "/sub/*"},
      {d + "/sub/", "fromurl.bin", d + "/sub/fromurl.bin"},
      {d + "/sub/new.bin", "ignored", d + "/sub/new.bin"},
      {d + "//sub/./deeper/../x", "", d + "/sub/x"},
      {"bare.txt", "", d + "/bare.txt"},
      // An existing directory named without a trailing separator stays the local file; it
      // fails later, when it is opened for writing.
      {d + "/sub/deeper", "", d + "/sub/deeper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " | " + c.getfilename);
    LocalFileResult r = filePathCheck(c.path, c.getfilename);
    ASSERT_FALSE(r.err.has_value());
    zuqtest::expectSettledPath(r.localFile, c.want, stamped);
  }
  // Settling the path creates and changes nothing.
  EXPECT_EQ(readFile(dir_ / "bare.txt"), "keep");
  EXPECT_FALSE(fs::exists(dir_ / "sub" / "new.bin"));
}

TEST_F(DownloadProbeTest, FilePathCheckLeavesAnExistingFileNamedWithItsDirectoryAsItIs) {
  writeFile(dir_ / "old.bin", "old content");
  const std::string path = (dir_ / "old.bin").string();
  LocalFileResult r = filePathCheck(path, "");
  ASSERT_FALSE(r.err.has_value());
  EXPECT_EQ(r.localFile, path);
  EXPECT_EQ(readFile(path), "old content");
}

TEST_F(DownloadProbeTest, FilePathCheckMissingDirectory) {
  // A directory that does not exist.
  const std::string missing = (dir_ / "nope" / "f.bin").string();
  LocalFileResult r = filePathCheck(missing, "");
  ASSERT_TRUE(r.err.has_value());
  ASSERT_EQ(r.err->Suggestion.size(), 1u);
  EXPECT_EQ(r.err->Suggestion[0].first, "路径不存在");
  EXPECT_EQ(r.err->Suggestion[0].second,
            "请检查路径(" + missing + ")中的目录(" + (dir_ / "nope" / "").string() + ")不存在");
  EXPECT_TRUE(r.localFile.empty());
}

// A seam whose storage client cannot be made: every storage step fails right there.
struct NoClientSeam : zuqprobeinterface::LogFile {
  zuq::Result<zuq::Client> New(const std::string&, const std::string&, const std::string&,
                               bool) override {
    ++newCalls;
    return {{}, zuq::Error::Text("no client here")};
  }
  int newCalls = 0;
};

TEST_F(DownloadProbeTest, GetFileWithoutObjectStopsWhenTheTestObjectCannotBeUploaded) {
  NoClientSeam seam;
  zuq::StringWriter log;
  zuqprobe::ProbeResult r =
      zuqprobe::getFile(seam, "http://127.0.0.1:1", "id", "key", "bkt", "", "", log);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Suggestion.empty());
  EXPECT_EQ(r->ZuqError.message(), "no client here");
  EXPECT_TRUE(
      std::regex_match(log.out, std::regex("创建临时的Object\\(zuqprobeTestDownload[0-9]{14}\\)"
                                           "\\.\\.\\.\\.\\.\\.失败")))
      << log.out;
  // The save path was never looked at: no local file, no LOCALFILE.
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_EQ(zuqprobe::LOCALFILE, "");
}

TEST_F(DownloadProbeTest, GetFileAddsTheSavePathAdviceToThePathCheck) {
  NoClientSeam seam;
  zuq::StringWriter log;
  const std::string to = (dir_ / "nope" / "f.bin").string();
  zuqprobe::ProbeResult r =
      zuqprobe::getFile(seam, "http://127.0.0.1:1", "id", "key", "bkt", "obj", to, log);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->Suggestion.size(), 2u);
  EXPECT_EQ(r->Suggestion[0].first, "路径不存在");
  EXPECT_EQ(r->Suggestion[1].first, "参数检测异常");
  EXPECT_EQ(r->Suggestion[1].second,
            "文件路径不正确！参数-t(" + to +
                ")，本地保存下载文件的路径错误。该参数可以不写，默认下载到当前目录，但写了一定要"
                "正确！");
  EXPECT_EQ(seam.newCalls, 0);
  EXPECT_EQ(log.out, "");
}

// A download that fails leaves the local file as it was: an existing one (named with or without
// its directory) keeps its content, a missing one stays missing, and the new file the download
// was to be written into is gone. The log tells of the file created only for a new name.
TEST_F(DownloadProbeTest, GetFileLeavesTheLocalFileAsItWasWhenTheDownloadFails) {
  writeFile(dir_ / "old.bin", "old content");
  writeFile(dir_ / "old2.bin", "old content");
  struct Case {
    std::string to, file;
    bool logged;
  } cases[] = {
      {"", "", true},  // default name
      {"old.bin", "old.bin", false},
      {(dir_ / "fresh.bin").string(), "fresh.bin", true},
      {(dir_ / "old2.bin").string(), "old2.bin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    NoClientSeam seam;
    zuq::StringWriter log;
    zuqprobe::ProbeResult r =
        zuqprobe::getFile(seam, "http://127.0.0.1:1", "id", "key", "bkt", "obj", c.to, log);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->ZuqError.message(), "no client here");  // the download's own client step
    EXPECT_EQ(seam.newCalls, 1);
    const std::string local = zuqprobe::LOCALFILE;
    ASSERT_EQ(fs::path(local).parent_path(), dir_);
    if (!c.file.empty()) {
      EXPECT_EQ(fs::path(local).filename(), c.file);
    }
    EXPECT_EQ(log.out, c.logged ? "创建临时文件：" + local + "......成功\r\n" : "");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"old.bin", "old2.bin"}));
    EXPECT_EQ(readFile(dir_ / "old.bin"), "old content");
    EXPECT_EQ(readFile(dir_ / "old2.bin"), "old content");
  }
}

}  // namespace
