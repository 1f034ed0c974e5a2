/*
 * Writes the run's report: the success texts, the console-and-log writer, the log file's creation,
 * and the basic- and log-information sections. Log-bound text passes through writeLog, which
 * converts it to the run's code page. writeLogRaw then writes the bytes and ignores the result.
 * createLogFile fixes one time stamp and tries suffixed names under it until one can be created
 * exclusively.
 */
#include "zuqprobe/report.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/path.h"
#include "platform/sysinfo.h"
#include "zuqprobe/activity_line.h"
#include "zuqprobe/cli.h"
#include "zuqprobe/encoding.h"
#include "zuqprobe/globals.h"
#include "zuqprobe/local_files.h"
#include "zuqprobeinterface/filecheck.h"

namespace zuqprobe {

std::string downloadSuccessText() {
  return "\r\n文件下载成功!\r\n下载文件大小：" + FILESIZE + "\r\n下载文件时间：" + FILETIME +
         "\r\n(仅代表检测工具处理下载环节所花的时间) \r\n";
}

std::string uploadSuccessText() {
  return "\r\n文件上传成功!\r\n上传文件的大小：" + FILESIZE + "\r\n上传文件的时间：" + FILETIME +
         "\r\n(仅代表检测工具处理上传环节所花的时间）\r\n";
}

void outputResultInfo(const Run& run, const std::vector<std::string>& texts) {
  // Only the first text reaches the console. All texts are joined with "\r\n" and written to the
  // log in one converted write, so {"", "x"} prints nothing and logs "\r\nx\r\n".
  if (texts.empty()) return;
  if (!texts[0].empty()) run.console.writeLine(texts[0]);
  std::string joined;
  for (const std::string& t : texts) {
    joined += t;
    joined += "\r\n";
  }
  writeLog(run, joined);
}

void writeLog(const Run& run, const std::string& text) {
  writeLogRaw(run, changeStrEncode(text, run.codePage));
}

void writeLogRaw(const Run& run, const std::string& bytes) {
  (void)run.log.Write(bytes.data(), bytes.size());  // a log that cannot be written is not fatal
}

namespace {
std::string formatTime(const char* format) {
  platform::LocalTime t = platform::localNow();
  char buf[64];
  // All six fields are always passed in this order; the format decides which appear and how they
  // are separated.
  std::snprintf(buf, sizeof buf, format, t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}
}  // namespace

std::string timeStamp() { return formatTime("%04d%02d%02d%02d%02d%02d"); }

LogFileResult createLogFile(zuqprobeinterface::IFileSystem& fs, Console& console) {
  LogFileResult r;
  const std::string stamp = timeStamp();
  zuq::Result<std::unique_ptr<zuq::File>> created;
  // Another run started in the same second owns the plain name: never write into its log, take
  // the next free suffix instead.
  for (int n = 1;; ++n) {
    r.name = "logZuqProbe" + stamp + (n == 1 ? "" : "-" + std::to_string(n)) + ".txt";
    created = fs.CreateExclusive(r.name);
    // The loop stops on success, at the last suffix, or when the failed name does not exist. In
    // that last case the failure is not a taken name, so another suffix would not help. With the
    // plain and "-2" names taken, the third try, "-3", is created.
    if (created.ok() || n == kMaxLogFileSuffix || !zuqprobeinterface::checkFileIsExist(r.name)) {
      break;
    }
  }
  // On failure r.name is the last name tried.
  if (!created.ok()) {
    console.writeLine("文件创建失败");
    console.writeLine(r.name + " " + created.err.message());
    r.err = created.err;
    return r;
  }
  r.file = std::move(created.value);
  // A working directory that cannot be read leaves the bare name as the path.
  r.path = platform::joinPath(local_files::workingDirectory().value, r.name);
  return r;
}

void getEnvInfo(const Run& run, const std::vector<std::string>& args) {
  // The empty first text keeps the banner off the console. The log gets "\r\n", then the banner
  // with its own "\r\n", then a closing "\r\n".
  outputResultInfo(run, {"", kBasicInfoBanner});
  writeLog(run, "Operating System:" + platform::buildOsName() + "_" + platform::buildArchName() +
                    "\r\n");
  writeLog(run, "Operating time:" + formatTime("%04d-%02d-%02d %02d:%02d:%02d") + "\r\n");
  writeLog(run, "Testing command:" + maskedCommandLine(args) + "\r\n");
}

void printStepMark(const Run& run, bool passed) {
  clearActivity(run);  // the screen ends as it would without the network stage's line
  run.console.writeLine(passed ? "[√]" : "[×]");
}

void printLogInfo(const Run& run, const std::string& name, const std::string& path) {
  run.console.writeLine(kLogInfoBanner);
  run.console.writeLine("日志文件名：" + name);
  run.console.writeLine("日志文件完整路径：" + path);
}

}  // namespace zuqprobe
