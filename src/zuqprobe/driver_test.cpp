/*
 * Tests probeMain with probe doubles. Each double records its arguments in calls_, writes a marker
 * into the run's log, and returns success or a zuqProbeError according to downloadFails_ or
 * uploadFails_. On success it sets the FILESIZE, FILETIME, LOCALFILE and OBJECTNAME globals that
 * the driver's result sections quote. Each test compares three things with what the driver should
 * produce: the call list, the text the fixture captures in console_, and the log bytes after the
 * command line. The last test uses defaultProbeFunctions with a StringConsole to check that a run
 * prints through its own console and nowhere else.
 */
#include "zuqprobe/driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/console.h"
#include "support/probe_fixture.h"
#include "zuq/cancel.h"
#include "zuqprobe/cli.h"
#include "zuqprobe/console.h"
#include "zuqprobe/encoding.h"
#include "zuqprobe/globals.h"
#include "zuqprobe/report.h"
#include "zuqprobeinterface/logfile.h"

namespace {

namespace fs = std::filesystem;
using zuqprobe::ProbeResult;
using zuqprobe::zuqProbeError;
using S = const std::string&;

// Every line gets a trailing "\n", the last one too, so the result has the shape of console text
// written line by line; an empty vector gives "".
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Runs the driver in a fresh working directory with probe doubles that record their calls and
// write a marker into the log, and collects the console text.
class DriverTest : public zuqtest::ProbeTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProbeTest::SetUp());
    // Counting here lets tests check how many seams the driver asks for: none when no probe runs,
    // two when a download and an upload both run.
    f_.newFileSystem = [this] {
      ++fileSystems_;
      return std::make_unique<zuqprobeinterface::LogFile>();
    };
    f_.downloadByUrl = [this](zuqprobeinterface::IFileSystem&, S url, S to, S addr,
                              const zuqprobe::Run& log) {
      calls_.push_back("url:" + url + "|" + to + "|" + addr);
      // The marker shows where the probe's own output falls in the log relative to the result
      // sections the driver writes after it returns.
      zuqprobe::writeLogRaw(log, "<download by url>");
      // A download by URL reports no object name, so OBJECTNAME stays empty;
      // DownloadByUrlSuccessHasNoObjectLine relies on that.
      return finish(downloadFails_, "/save/url.bin", "");
    };
    f_.downloadByName = [this](S id, S key, S bucket, S ep, S object, S to, S addr,
                               const zuqprobe::Run& log) {
      calls_.push_back("name:" + id + "|" + key + "|" + bucket + "|" + ep + "|" + object + "|" +
                       to + "|" + addr);
      zuqprobe::writeLogRaw(log, "<download by name>");
      return finish(downloadFails_, "/save/obj.bin", "chosen-object");
    };
    f_.upload = [this](zuqprobeinterface::IFileSystem&, S id, S key, S bucket, S ep, S object,
                       S src, S mode, S addr, const zuqprobe::Run& log) {
      calls_.push_back("upload:" + id + "|" + key + "|" + bucket + "|" + ep + "|" + object + "|" +
                       src + "|" + mode + "|" + addr);
      zuqprobe::writeLogRaw(log, "<upload>");
      return finish(uploadFails_, "", "uploaded-object");
    };
    f_.errorReport = [this](const zuqprobe::Run& log, const zuqProbeError& err) {
      // Records the first text of the error's first suggestion; finish builds its error as
      // ("测试失败", "advice"), so every failing case expects "report:测试失败". at(0) throws if the error
      // carries no suggestion.
      calls_.push_back("report:" + err.Suggestion.at(0).first);
      zuqprobe::writeLogRaw(log, "<report>");
    };
  }
  // On failure, returns the error without touching any global. On success, sets FILESIZE to "129B"
  // and FILETIME to "5ms", and sets LOCALFILE and OBJECTNAME only when given non-empty, so an
  // empty argument leaves the earlier value. std::nullopt means success.
  ProbeResult finish(bool fails, const std::string& localFile, const std::string& object) {
    if (fails) return zuqProbeError("测试失败", "advice");
    zuqprobe::FILESIZE = "129B";
    zuqprobe::FILETIME = "5ms";
    if (!localFile.empty()) zuqprobe::LOCALFILE = localFile;
    if (!object.empty()) zuqprobe::OBJECTNAME = object;
    return std::nullopt;
  }

  // The argument list only feeds the quoted command line. It appears in the log as "Testing
  // command:zuqprobe  --download  \r\n", with each argument followed by two spaces, and
  // logAfterEnvInfo searches for exactly that text. Which probes run is decided by the record's
  // flags.
  void run(const zuqprobe::zuqProbe& p) { zuqprobe::probeMain(p, f_, {"zuqprobe", "--download"}); }

  // The only log file in the directory: its name and the bytes after the basic information.
  std::pair<std::string, std::string> logAfterEnvInfo() {
    // Exactly one file is expected, because cases clear dir_ before each run and each run creates
    // one log.
    std::vector<fs::path> files(fs::directory_iterator(dir_), {});
    if (files.size() != 1) {
      ADD_FAILURE() << files.size() << " files";
      return {};
    }
    std::ifstream in(files[0], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // Everything up to and including the command line is the environment information; the
    // comparison starts with the first probe's marker.
    size_t cmd = text.find("Testing command:zuqprobe  --download  \r\n");
    EXPECT_NE(cmd, std::string::npos) << text;
    return {files[0].filename().string(),
            text.substr(cmd + std::string("Testing command:zuqprobe  --download  \r\n").size())};
  }

  // The section the console shows after each probe's result: the banner, the log's file name, and
  // its full path under dir_, each ending in "\n".
  std::string logInfo(const std::string& name) {
    return joinLines({zuqprobe::kLogInfoBanner, "日志文件名：" + name,
                      "日志文件完整路径：" + (dir_ / name).string()});
  }

  zuqprobe::ProbeFunctions f_;
  std::vector<std::string> calls_;
  int fileSystems_ = 0;
  // finish reads these flags at call time, so a case must reset them before the next one runs.
  bool downloadFails_ = false, uploadFails_ = false;
};

// Fills every field but sets no probe flag, so a run of this record on its own requests nothing.
zuqprobe::zuqProbe fullRecord() {
  zuqprobe::zuqProbe p;
  p.accessKeyID = "id";
  p.accessKeySecret = "key";
  p.bucketName = "bkt";
  p.endPoint = "ep";
  p.objectName = "obj";
  p.downFileSavePath = "to";
  p.netChechIP = "addr";
  p.fileUploadPath = "src";
  p.fileOperationMode = "normal";
  return p;
}

// With no probe requested, the driver prints only the usage text. It asks for no seam, so no log
// file appears in dir_.
TEST_F(DriverTest, NoProbeRequestedPrintsUsageOnly) {
  run(fullRecord());
  EXPECT_EQ(console_, joinLines(zuqprobe::usageLines()));
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(fileSystems_, 0);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(DriverTest, LogFileCreationFailureRunsNoProbe) {
  // CreateExclusive fails with "disk full". The console must start with the creation-failure text
  // and a name beginning with "logZuqProbe", and contain ".txt disk full". No probe is called and
  // no file is left behind.
  struct FailingCreate : zuqprobeinterface::LogFile {
    zuq::Result<std::unique_ptr<zuq::File>> CreateExclusive(const std::string&) override {
      return {nullptr, zuq::Error::Text("disk full")};
    }
  };
  f_.newFileSystem = [] { return std::make_unique<FailingCreate>(); };
  zuqprobe::zuqProbe p = fullRecord();
  p.download = p.upload = true;
  run(p);
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(console_.rfind("文件创建失败\nlogZuqProbe", 0) == 0) << console_;
  EXPECT_NE(console_.find(".txt disk full\n"), std::string::npos) << console_;
  EXPECT_TRUE(fs::is_empty(dir_));
}

// An empty url selects the download by name, which receives the key pair, bucket, endpoint and
// object. A URL selects the download by URL, which receives only the URL, save path and check
// address. In both cases the upload never runs after the failed download.
TEST_F(DriverTest, FailingDownloadStopsBeforeUpload) {
  struct Case {
    std::string url, call, banner, failText;
  } cases[] = {
      {"", "name:id|key|bkt|ep|obj|to|addr", zuqprobe::kDownloadByNameFailBanner,
       zuqprobe::kDownloadByNameFailed},
      {"http://h/f", "url:http://h/f|to|addr", zuqprobe::kDownloadResultBanner,
       zuqprobe::kDownloadByUrlFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    calls_.clear();
    console_.clear();
    // Removes the previous case's log so that logAfterEnvInfo finds exactly one file.
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    downloadFails_ = true;
    zuqprobe::zuqProbe p = fullRecord();
    p.url = c.url;
    p.download = p.upload = true;
    run(p);

    EXPECT_EQ(calls_, (std::vector<std::string>{c.call, "report:测试失败"}));
    auto [name, log] = logAfterEnvInfo();
    // The log order is the probe marker, a blank line, the banner, the failure text, and then the
    // report's marker. So the error report runs after the driver has written the failure section.
    EXPECT_EQ(console_, joinLines({"\r\n", c.banner, c.failText}) + logInfo(name));
    EXPECT_EQ(log, std::string(c.url.empty() ? "<download by name>" : "<download by url>") +
                       "\r\n\r\n" + c.banner + "\r\n" + c.failText + "\r\n<report>");
  }
}

// The download section quotes "129B" and "5ms" from finish. After it, the log carries the object
// name "chosen-object" and the save path "/save/obj.bin" set by the by-name double. The upload
// section then quotes "uploaded-object". Each probe is followed by its own log-information block
// on the console.
TEST_F(DriverTest, DownloadThenUploadBothSucceed) {
  zuqprobe::zuqProbe p = fullRecord();
  p.download = p.upload = true;
  run(p);

  EXPECT_EQ(calls_, (std::vector<std::string>{"name:id|key|bkt|ep|obj|to|addr",
                                              "upload:id|key|bkt|ep|obj|src|normal|addr"}));
  EXPECT_EQ(fileSystems_, 2);  // one seam for the log and the download, one for the upload
  auto [name, log] = logAfterEnvInfo();
  const std::string download =
      "\r\n文件下载成功!\r\n下载文件大小：129B\r\n下载文件时间：5ms\r\n"
      "(仅代表检测工具处理下载环节所花的时间) \r\n";
  const std::string upload =
      "\r\n文件上传成功!\r\n上传文件的大小：129B\r\n上传文件的时间：5ms\r\n"
      "(仅代表检测工具处理上传环节所花的时间）\r\n";
  EXPECT_EQ(console_,
            joinLines({"\r\n", zuqprobe::kDownloadResultBanner, download}) + logInfo(name) +
                joinLines({"\r\n", zuqprobe::kUploadSuccessBanner, upload}) + logInfo(name));
  EXPECT_EQ(log, "<download by name>\r\n\r\n" + std::string(zuqprobe::kDownloadResultBanner) +
                     "\r\n" + download + "\r\n" +
                     "\r\n下载的OBJECTNAME是：chosen-object\r\n"
                     "\r\n下载OBJECTNAME的保存地址是：/save/obj.bin\r\n"
                     "<upload>\r\n\r\n" +
                     zuqprobe::kUploadSuccessBanner + "\r\n" + upload + "\r\n" +
                     "\r\n上传的OBJECTNAME的保名称是：uploaded-object\r\n");
}

// The by-URL double sets LOCALFILE but not OBJECTNAME, so only the save-path line appears.
TEST_F(DriverTest, DownloadByUrlSuccessHasNoObjectLine) {
  zuqprobe::zuqProbe p = fullRecord();
  p.download = true;
  p.url = "http://h/f";
  run(p);
  auto [name, log] = logAfterEnvInfo();
  EXPECT_EQ(log.find("下载的OBJECTNAME是"), std::string::npos);
  EXPECT_NE(log.find("\r\n下载OBJECTNAME的保存地址是：/save/url.bin\r\n"), std::string::npos);
  EXPECT_EQ(calls_, (std::vector<std::string>{"url:http://h/f|to|addr"}));
}

// A failing upload gets its failure section and then the error report, just as a failing download
// does.
TEST_F(DriverTest, FailingUpload) {
  uploadFails_ = true;
  zuqprobe::zuqProbe p = fullRecord();
  p.upload = true;
  run(p);
  EXPECT_EQ(calls_, (std::vector<std::string>{"upload:id|key|bkt|ep|obj|src|normal|addr",
                                              "report:测试失败"}));
  auto [name, log] = logAfterEnvInfo();
  EXPECT_EQ(console_, joinLines({"\r\n", zuqprobe::kUploadFailBanner, zuqprobe::kUploadFailed}) +
                          logInfo(name));
  EXPECT_EQ(log, "<upload>\r\n\r\n" + std::string(zuqprobe::kUploadFailBanner) + "\r\n" +
                     zuqprobe::kUploadFailed + "\r\n<report>");
}

// An interruption during a probe: the probe's failure gets no report, nothing further runs, and
// the log ends with the line that says the run was interrupted.
TEST_F(DriverTest, InterruptedRunEndsWithTheInterruptionLine) {
  // In each case the first probe fails while transfers are cancelled. With download set, that is
  // the download, so the upload never runs; otherwise it is the upload.
  struct Case {
    bool download;
    std::string call, marker;
  } cases[] = {
      {true, "name:id|key|bkt|ep|obj|to|addr", "<download by name>"},
      {false, "upload:id|key|bkt|ep|obj|src|normal|addr", "<upload>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    calls_.clear();
    console_.clear();
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    // With transfers cancelled, the probe's failure is treated as an interruption: no report is
    // written and the log ends with kInterruptedText.
    zuq::CancelTransfers();  // as the signal handler does while the probe runs
    (c.download ? downloadFails_ : uploadFails_) = true;
    zuqprobe::zuqProbe p = fullRecord();
    p.download = c.download;
    p.upload = true;
    run(p);
    // Resuming transfers and clearing the flags right after the run keeps the next case and later
    // tests uncancelled, even if an expectation below fails.
    zuq::ResumeTransfers();
    downloadFails_ = uploadFails_ = false;

    EXPECT_EQ(calls_, std::vector<std::string>{c.call});
    auto [name, log] = logAfterEnvInfo();
    EXPECT_EQ(log, c.marker + "\r\n\r\n" + zuqprobe::kInterruptedText + "\r\n");
    EXPECT_EQ(console_, joinLines({"\r\n", zuqprobe::kInterruptedText}) + logInfo(name));
  }
}

TEST_F(DriverTest, ProgramErrorReportWritesConsoleAndLog) {
  zuq::StringWriter log;
  // The program's report goes to both the console and the given log. In the log, the title and
  // text are joined by ":" and followed by a blank line.
  zuqprobe::defaultProbeFunctions().errorReport(log, zuqProbeError("参数检测异常", "坏值"));
  EXPECT_NE(console_.find("修改建议"), std::string::npos) << console_;
  EXPECT_NE(log.out.find("修改建议"), std::string::npos) << log.out;
  EXPECT_NE(log.out.find("参数检测异常:坏值\r\n\r\n"), std::string::npos) << log.out;
}

// The console a test puts in the run: the text is kept, nothing is printed.
struct StringConsole : zuqprobe::Console {
  // write appends as is and writeLine adds "\n", so the collected text has the same shape as
  // joinLines output.
  void write(std::string_view t) override { text.append(t); }
  void writeLine(std::string_view t) override {
    text.append(t);
    text += '\n';
  }
  std::string text;
};

// A run prints through the console it is given and through nothing else: the usage text, the
// probes' stages and marks, the result and error report sections and the log information of the
// program's own probes all reach it, and none of it the program's console.
TEST_F(DriverTest, ARunPrintsOnlyThroughItsConsole) {
  zuqprobe::zuqProbe none;
  zuqprobe::zuqProbe byUrl;
  byUrl.download = true;
  // Each case fails a different argument stage of the program's own probes. Every failing case
  // must still show its stage line, the advice section and the log information on the
  // StringConsole.
  byUrl.url = "http://[::1/x";  // not a URL: the argument stage fails
  zuqprobe::zuqProbe byName;
  byName.download = true;  // no key pair: the argument stage fails
  zuqprobe::zuqProbe upload;
  upload.upload = true;
  upload.fileOperationMode = "bogus";
  const struct {
    const char* name;
    zuqprobe::zuqProbe p;
    std::vector<std::string> want;
  } cases[] = {
      {"usage", none, {zuqprobe::usageLines().front() + "\n"}},
      {"by url",
       byUrl,
       {"正在对参数进行初步检测......[×]\n", "修改建议", zuqprobe::kLogInfoBanner}},
      {"by name",
       byName,
       {"正在对参数进行基本检测......[×]\n", "修改建议", zuqprobe::kLogInfoBanner}},
      {"upload", upload, {"正在对上传的参数进行解析......", "修改建议", zuqprobe::kLogInfoBanner}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StringConsole console;
    zuqprobe::probeMain(c.p, zuqprobe::defaultProbeFunctions(), {"zuqprobe"}, console);
    // console_ captures the program's console, so any text that bypassed the given console would
    // show up here.
    EXPECT_EQ(console_, "");
    for (const std::string& w : c.want) EXPECT_NE(console.text.find(w), std::string::npos) << w;
    console_.clear();
  }
}

}  // namespace
