/*
 * Tests the report writer against a StringWriter log and the fixture's captured console. It also
 * covers the code-page conversion, the success texts, the basic-information section, and creating
 * the log file in the fixture's fresh working directory. Most calls pass log_ directly, which
 * makes a run of that log alone in UTF-8; the code-page tests name "gbk" explicitly. The log-file
 * tests use the real file system through LogFile, or through a subclass whose exclusive creation
 * always fails.
 */
#include "zuqprobe/report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/console.h"
#include "support/probe_fixture.h"
#include "zuqprobe/cli.h"
#include "zuqprobe/encoding.h"
#include "zuqprobe/globals.h"
#include "zuqprobeinterface/logfile.h"

namespace {

namespace fs = std::filesystem;

// Collects the console text; puts it back afterwards.
class ReportTest : public zuqtest::ProbeTest {
 protected:
  zuq::StringWriter log_;
};

TEST_F(ReportTest, OutputResultInfoConsoleAndFile) {
  struct Case {
    std::vector<std::string> texts;
    std::string console, file;
  } cases[] = {
      {{}, "", ""},
      {{"\r\n"}, "\r\n\n", "\r\n\r\n"},
      {{"", "只写日志"}, "", "\r\n只写日志\r\n"},
      {{"第一行", "第二行", ""}, "第一行\n", "第一行\r\n第二行\r\n\r\n"},
      {{"a\r\nb"}, "a\r\nb\n", "a\r\nb\r\n"},
  };
  // The console receives the first text plus the "\n" of writeLine, and the log every text plus
  // "\r\n": {"\r\n"} gives "\r\n\n" on the console and "\r\n\r\n" in the log.
  for (const Case& c : cases) {
    console_.clear();
    log_.out.clear();
    zuqprobe::outputResultInfo(log_, c.texts);
    EXPECT_EQ(console_, c.console) << testing::PrintToString(c.texts);
    EXPECT_EQ(log_.out, c.file) << testing::PrintToString(c.texts);
  }
}

TEST_F(ReportTest, LogTextFollowsCodePageButConsoleAndRawDoNot) {
  const zuqprobe::Run gbk(log_, "gbk");
  zuqprobe::outputResultInfo(gbk, {"中", "文"});
  zuqprobe::writeLog(gbk, "中");
  zuqprobe::writeLogRaw(gbk, "中");
  EXPECT_EQ(console_, "中\n");
  // The console keeps UTF-8. outputResultInfo and writeLog put code-page bytes in the log, while
  // writeLogRaw leaves its UTF-8 text unchanged at the end.
  EXPECT_EQ(log_.out, "\xD6\xD0\r\n\xCE\xC4\r\n\xD6\xD0中");
}

TEST_F(ReportTest, SuccessTextsQuoteSizeAndTime) {
  zuqprobe::FILESIZE = "1.50KB";
  zuqprobe::FILETIME = "12ms";
  EXPECT_EQ(zuqprobe::downloadSuccessText(),
            "\r\n文件下载成功!\r\n下载文件大小：1.50KB\r\n下载文件时间：12ms\r\n"
            "(仅代表检测工具处理下载环节所花的时间) \r\n");
  EXPECT_EQ(zuqprobe::uploadSuccessText(),
            "\r\n文件上传成功!\r\n上传文件的大小：1.50KB\r\n上传文件的时间：12ms\r\n"
            "(仅代表检测工具处理上传环节所花的时间）\r\n");
  // Restores the globals so that later tests do not quote these values.
  zuqprobe::resetGlobals();
}

TEST_F(ReportTest, EnvInfoMasksKeysAndWritesLogOnly) {
  const std::string secret = "S3cr3t-Value";
  std::vector<std::string> args = {"/opt/zuqprobe",   "--upload", "-i",        "AKID123",
                                   "--key=" + secret, "-p",       "ep.example"};
  zuqprobe::getEnvInfo(log_, args);
  EXPECT_EQ(console_, "");
  EXPECT_EQ(log_.out.find(secret), std::string::npos);
  EXPECT_EQ(log_.out.find("AKID123"), std::string::npos);
  // The expected log is the banner framed by "\r\n", then the three lines. The arguments are
  // joined by two spaces, and the id and secret appear as eight asterisks. The console stays empty
  // because the banner's first text is empty.
  std::regex want(
      "\r\n\\*{25} \t 基本信息 \t\\*{25}\r\n\r\n"
      "Operating System:[a-z]+_[a-z0-9]+\r\n"
      "Operating time:\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\r\n"
      "Testing command:/opt/zuqprobe  --upload  -i    \\*{8}  --key=  \\*{8}  -p  ep\\.example  "
      "\r\n");
  EXPECT_TRUE(std::regex_match(log_.out, want)) << testing::PrintToString(log_.out);
}

TEST_F(ReportTest, EnvInfoInGbk) {
  // Both the banner and the non-ASCII argument must appear in the code page's bytes, not in UTF-8.
  zuqprobe::getEnvInfo({log_, "gbk"}, {"zuqprobe", "-o", "对象"});
  EXPECT_NE(log_.out.find("\t \xBB\xF9\xB1\xBE\xD0\xC5\xCF\xA2 \t"),
            std::string::npos);  // 基本信息
  EXPECT_NE(log_.out.find("Testing command:zuqprobe  -o  \xB6\xD4\xCF\xF3  \r\n"),
            std::string::npos);
}

// Runs in the fresh working directory of the common fixture.
class LogFileCreationTest : public ReportTest {};

TEST_F(LogFileCreationTest, CreatesNamedFileInWorkingDirectory) {
  zuqprobeinterface::LogFile lf;
  zuqprobe::LogFileResult r = zuqprobe::createLogFile(lf);
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  ASSERT_NE(r.file, nullptr);
  EXPECT_TRUE(std::regex_match(r.name, std::regex(R"(logZuqProbe\d{14}\.txt)"))) << r.name;
  // The path is the working directory joined with the name, and success prints nothing.
  EXPECT_EQ(r.path, (dir_ / r.name).string());
  EXPECT_EQ(console_, "");

  // Every write is in the file at once, before it is closed.
  zuqprobe::outputResultInfo(*r.file, {"", "line"});
  // The file is read while it is still open, so this checks that each write reaches the file at
  // once.
  std::ifstream in(r.path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "\r\nline\r\n");
}

// A run in the same second has made the plain name (and another the "-2" one): their logs stay
// as they are and this run takes the next suffix.
TEST_F(LogFileCreationTest, NameTakenInTheSameSecondGetsTheNextSuffix) {
  auto write = [](const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  };
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    return got.str();
  };
  // Tried again when the second turns between making the names and creating the log.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string stamp = zuqprobe::timeStamp();
    const std::string first = "logZuqProbe" + stamp + ".txt";
    const std::string second = "logZuqProbe" + stamp + "-2.txt";
    write(dir_ / first, "first run");
    write(dir_ / second, "second run");
    zuqprobeinterface::LogFile lf;
    zuqprobe::LogFileResult r = zuqprobe::createLogFile(lf);
    ASSERT_TRUE(r.err.ok()) << r.err.message();
    // If the second turned after the names were made, the log took a newer stamp. The test then
    // closes it, empties the directory and tries again, up to three times.
    if (r.name.rfind("logZuqProbe" + stamp, 0) != 0) {
      r.file.reset();
      for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
      continue;
    }
    // The plain and "-2" names exist, so the third name tried is taken, and the earlier files keep
    // their text.
    EXPECT_EQ(r.name, "logZuqProbe" + stamp + "-3.txt");
    EXPECT_EQ(r.path, (dir_ / r.name).string());
    zuqprobe::outputResultInfo(*r.file, {"", "third run"});
    EXPECT_EQ(read(dir_ / r.name), "\r\nthird run\r\n");
    EXPECT_EQ(read(dir_ / first), "first run");
    EXPECT_EQ(read(dir_ / second), "second run");
    return;
  }
  FAIL() << "the second turned on every attempt";
}

TEST_F(LogFileCreationTest, FailureIsPrintedAndReturned) {
  struct FailingCreate : zuqprobeinterface::LogFile {
    zuq::Result<std::unique_ptr<zuq::File>> CreateExclusive(const std::string& name) override {
      return {nullptr, zuq::Error::Text("open " + name + ": read-only file system")};
    }
  } failing;
  // The failing name does not exist afterwards, so the loop stops at the first, plain name. The
  // console shows the fixed message, then the name and the error text, and no file is left behind.
  zuqprobe::LogFileResult r = zuqprobe::createLogFile(failing);
  EXPECT_FALSE(r.err.ok());
  EXPECT_EQ(r.file, nullptr);
  EXPECT_EQ(console_, "文件创建失败\n" + r.name + " open " + r.name + ": read-only file system\n");
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
