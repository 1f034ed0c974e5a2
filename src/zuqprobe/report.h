// The report: the log file and the report writer through which every step records what it did.
//
// The log file is the run's (the open file, a StringWriter in tests). Text bound for it goes
// through outputResultInfo or writeLog, which convert it to the run's code page;
// output captured from system commands goes through writeLogRaw unchanged. Log lines end in
// "\r\n". Write errors are ignored. Main thread only.
#ifndef ZUQPROBE_REPORT_H_
#define ZUQPROBE_REPORT_H_

#include <memory>
#include <string>
#include <vector>

#include "zuq/error.h"
#include "zuq/io.h"
#include "zuqprobe/console.h"
#include "zuqprobe/run.h"
#include "zuqprobeinterface/filesystem.h"

namespace zuqprobe {

// Section banners and result texts.
inline constexpr char kBasicInfoBanner[] =
    "************************* \t 基本信息 \t*************************\r\n";
inline constexpr char kDownloadResultBanner[] =  // success, and failure of a download by URL
    "************************* \t 下载结果 \t *************************";
inline constexpr char kDownloadByNameFailBanner[] =
    "************************* \t 下载结果 \t ************************* \r\n";
inline constexpr char kUploadSuccessBanner[] =
    "************************* \t 上传结果 \t *************************";
inline constexpr char kUploadFailBanner[] =
    "************************* \t 上传结果  \t *************************";
inline constexpr char kLogInfoBanner[] =
    "************************* \t 日志信息 \t ************************* \r\n";
inline constexpr char kDownloadByUrlFailed[] = "\r\n 文件下载失败!";
inline constexpr char kDownloadByNameFailed[] = "文件下载失败!";
inline constexpr char kUploadFailed[] = "上传文件失败!";
// The last line of a run that was interrupted (Ctrl-C, SIGTERM, a closed terminal).
inline constexpr char kInterruptedText[] =
    "运行被中断(收到中断信号)，正在进行的操作已终止，程序退出";

// The success texts, quoting the run globals FILESIZE and FILETIME.
std::string downloadSuccessText();
std::string uploadSuccessText();

// The report writer. Prints the first text, when it is not empty, to the run's console followed by
// a line feed; writes every text followed by "\r\n" to the run's log, converted to the run's code
// page. An empty list does nothing.
void outputResultInfo(const Run& run, const std::vector<std::string>& texts);

// Writes `text` to the run's log only, converted to its code page, with no line end added.
void writeLog(const Run& run, const std::string& text);

// Writes bytes to the run's log exactly as given (output captured from system commands).
void writeLogRaw(const Run& run, const std::string& bytes);

// Local date and time as 14 digits, year to second: "20240131235959".
std::string timeStamp();

struct LogFileResult {
  std::unique_ptr<zuq::File> file;  // open for writing; null on failure
  std::string name;  // "logZuqProbe" + timeStamp() + ".txt", or with "-2", "-3", ... before ".txt"
  std::string path;  // the working directory joined with the name, or the name
  zuq::Error err;
};

// How many names createLogFile tries in one second: the plain one and suffixes up to this.
inline constexpr int kMaxLogFileSuffix = 1000;

// Creates the log file in the current directory through `fs`, only under a name no file has
// yet: when a run in the same second has taken "logZuqProbe<time>.txt", the name gets "-2"
// (then "-3", ...) before ".txt". On failure prints "文件创建失败" and the name with the error
// text to `console` and returns the error.
LogFileResult createLogFile(zuqprobeinterface::IFileSystem& fs,
                            Console& console = programConsole());

// Writes the basic-information section to the log only: the banner, the operating system, the
// local time and the command line `args` (program path first) with the access key id and
// secret masked.
void getEnvInfo(const Run& run, const std::vector<std::string>& args);

// Closes the current progress line on the run's console with the step's mark: "[√]" when it passed,
// "[×]" when it failed.
void printStepMark(const Run& run, bool passed);

// Prints the log-information section to the run's console only: banner, file name and full path.
void printLogInfo(const Run& run, const std::string& name, const std::string& path);

}  // namespace zuqprobe

#endif  // ZUQPROBE_REPORT_H_
