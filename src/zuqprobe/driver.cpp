#include "zuqprobe/driver.h"

#include <chrono>
#include <memory>

#include "platform/console.h"
#include "zuqprobe/activity_line.h"
#include "zuqprobe/advice.h"
#include "zuqprobe/download_probe.h"
#include "zuqprobe/encoding.h"
#include "zuqprobe/globals.h"
#include "zuqprobe/network_details.h"
#include "zuqprobe/report.h"
#include "zuqprobe/transfer_appendix.h"
#include "zuqprobe/transfer_records.h"
#include "zuqprobe/upload_probe.h"
#include "zuqprobe/url_download.h"
#include "zuqprobe/watched_log.h"
#include "zuqprobeinterface/logfile.h"

namespace zuqprobe {

namespace {

// After an interruption (Ctrl-C, SIGTERM, a closed terminal) the probe under way has ended as a
// failure and removed what it made; the log closes with a line saying so, and nothing further runs.
bool interrupted(const Run& run, const LogFileResult& created) {
  if (!run.interrupted()) return false;
  outputResultInfo(run, {"\r\n"});
  outputResultInfo(run, {kInterruptedText});
  printLogInfo(run, created.name, created.path);
  return true;
}

// Appends the run's network and transfer sections to the log when the run ends, after everything
// else; an interrupted run ends with its interruption line instead.
class SectionsAtEnd {
 public:
  explicit SectionsAtEnd(const Run& run) : run_(run) {}
  ~SectionsAtEnd() {
    if (interrupted_) return;
    writeNetworkDetails(run_);
    writeTransferAppendix(run_, run_.records.get());
  }
  void interrupted() { interrupted_ = true; }

 private:
  const Run& run_;
  bool interrupted_ = false;
};

}  // namespace

ProbeFunctions defaultProbeFunctions() {
  ProbeFunctions f;
  f.newFileSystem = [] { return std::make_unique<zuqprobeinterface::LogFile>(); };
  f.downloadByUrl = urlNotNilZuqDownload;
  f.downloadByName = urlNilZuqDownload;
  f.upload = uploadZuq;
  f.errorReport = [](const Run& run, const zuqProbeError& err) { ZuqErrorPrint(run, err); };
  return f;
}

void probeMain(const zuqProbe& p, const std::vector<std::string>& args, Console& console) {
  probeMain(p, defaultProbeFunctions(), args, console);
}

void probeMain(const zuqProbe& p, const ProbeFunctions& f, const std::vector<std::string>& args,
               Console& console) {
  if (!p.download && !p.upload) {
    usage(console);
    return;
  }
  std::unique_ptr<zuqprobeinterface::IFileSystem> fs = f.newFileSystem();
  LogFileResult created = createLogFile(*fs, console);
  if (!created.err.ok()) return;
  // The file closes when `created` goes out of scope, on every way out below.
  WatchedLog log(*created.file, created.path);
  // The console's code page cannot change while the program runs: asked once, for every line.
  Run run(log, consoleEncoding(), console);
  run.records = std::make_shared<TransferRecords>();
  NetworkDetails network;
  run.network = &network;
  std::unique_ptr<ActivityLine> activity;
  if (platform::stderrIsTerminal()) {
    activity = std::make_unique<ActivityLine>(platform::writeStderr, std::chrono::seconds(1));
    run.activity = activity.get();
  }

  getEnvInfo(run, args);
  SectionsAtEnd sections(run);

  if (p.download) {
    const bool byUrl = !p.url.empty();
    ProbeResult result =
        byUrl ? f.downloadByUrl(*fs, p.url, p.downFileSavePath, p.netChechIP, run)
              : f.downloadByName(p.accessKeyID, p.accessKeySecret, p.bucketName, p.endPoint,
                                 p.objectName, p.downFileSavePath, p.netChechIP, run);
    if (interrupted(run, created)) return sections.interrupted();
    if (result) {
      outputResultInfo(run, {"\r\n"});
      outputResultInfo(run, {byUrl ? kDownloadResultBanner : kDownloadByNameFailBanner});
      outputResultInfo(run, {byUrl ? kDownloadByUrlFailed : kDownloadByNameFailed});
      f.errorReport(run, *result);
      printLogInfo(run, created.name, created.path);
      return;
    }
    outputResultInfo(run, {"\r\n"});
    outputResultInfo(run, {kDownloadResultBanner});
    outputResultInfo(run, {downloadSuccessText()});
    printLogInfo(run, created.name, created.path);
    if (!byUrl) outputResultInfo(run, {"", "下载的OBJECTNAME是：" + OBJECTNAME});
    outputResultInfo(run, {"", "下载OBJECTNAME的保存地址是：" + LOCALFILE});
  }

  if (p.upload) {
    std::unique_ptr<zuqprobeinterface::IFileSystem> uploadFs = f.newFileSystem();
    ProbeResult result =
        f.upload(*uploadFs, p.accessKeyID, p.accessKeySecret, p.bucketName, p.endPoint,
                 p.objectName, p.fileUploadPath, p.fileOperationMode, p.netChechIP, run);
    if (interrupted(run, created)) return sections.interrupted();
    if (result) {
      outputResultInfo(run, {"\r\n"});
      outputResultInfo(run, {kUploadFailBanner});
      outputResultInfo(run, {kUploadFailed});
      f.errorReport(run, *result);
      printLogInfo(run, created.name, created.path);
      return;
    }
    outputResultInfo(run, {"\r\n"});
    outputResultInfo(run, {kUploadSuccessBanner});
    outputResultInfo(run, {uploadSuccessText()});
    printLogInfo(run, created.name, created.path);
    outputResultInfo(run, {"", "上传的OBJECTNAME的保名称是：" + OBJECTNAME});
  }
}

}  // namespace zuqprobe
