#include "zuqprobe/driver.h"

#include "zuq/cancel.h"
#include "zuqprobe/advice.h"
#include "zuqprobe/download_probe.h"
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
bool interrupted(zuq::Writer& log, const LogFileResult& created) {
  if (!zuq::TransfersCancelled()) return false;
  outputResultInfo(log, {"\r\n"});
  outputResultInfo(log, {kInterruptedText});
  printLogInfo(created.name, created.path);
  return true;
}

// Collects the run's network checks and requests while it lives and appends their sections to
// the log when the run ends, after everything else; an interrupted run ends with its
// interruption line instead.
class TransferAppendixAtEnd {
 public:
  explicit TransferAppendixAtEnd(zuq::Writer& log)
      : log_(log),
        records_(std::make_shared<TransferRecords>()),
        network_(std::make_shared<NetworkDetails>()) {
    setRunTransferRecords(records_);
    setRunNetworkDetails(network_);
  }
  ~TransferAppendixAtEnd() {
    setRunTransferRecords(nullptr);
    setRunNetworkDetails(nullptr);
    if (interrupted_) return;
    writeNetworkDetails(log_, network_.get());
    writeTransferAppendix(log_, records_.get());
  }
  void interrupted() { interrupted_ = true; }

 private:
  zuq::Writer& log_;
  std::shared_ptr<TransferRecords> records_;
  std::shared_ptr<NetworkDetails> network_;
  bool interrupted_ = false;
};

}  // namespace

ProbeFunctions defaultProbeFunctions() {
  ProbeFunctions f;
  f.newFileSystem = [] { return std::make_unique<zuqprobeinterface::LogFile>(); };
  f.downloadByUrl = urlNotNilZuqDownload;
  f.downloadByName = urlNilZuqDownload;
  f.upload = uploadZuq;
  f.errorReport = [](zuq::Writer& log, const zuqProbeError& err) { ZuqErrorPrint(log, err); };
  return f;
}

void probeMain(const zuqProbe& p) { probeMain(p, defaultProbeFunctions(), processArgs()); }

void probeMain(const zuqProbe& p, const ProbeFunctions& f, const std::vector<std::string>& args) {
  if (!p.download && !p.upload) {
    usage();
    return;
  }
  std::unique_ptr<zuqprobeinterface::IFileSystem> fs = f.newFileSystem();
  LogFileResult created = createLogFile(*fs);
  if (!created.err.ok()) return;
  // The file closes when `created` goes out of scope, on every way out below.
  WatchedLog log(*created.file, created.path);

  getEnvInfo(log, args);
  TransferAppendixAtEnd appendix(log);

  if (p.download) {
    const bool byUrl = !p.url.empty();
    ProbeResult result =
        byUrl ? f.downloadByUrl(*fs, p.url, p.downFileSavePath, p.netChechIP, log)
              : f.downloadByName(p.accessKeyID, p.accessKeySecret, p.bucketName, p.endPoint,
                                 p.objectName, p.downFileSavePath, p.netChechIP, log);
    if (interrupted(log, created)) return appendix.interrupted();
    if (result) {
      outputResultInfo(log, {"\r\n"});
      outputResultInfo(log, {byUrl ? kDownloadResultBanner : kDownloadByNameFailBanner});
      outputResultInfo(log, {byUrl ? kDownloadByUrlFailed : kDownloadByNameFailed});
      f.errorReport(log, *result);
      printLogInfo(created.name, created.path);
      return;
    }
    outputResultInfo(log, {"\r\n"});
    outputResultInfo(log, {kDownloadResultBanner});
    outputResultInfo(log, {downloadSuccessText()});
    printLogInfo(created.name, created.path);
    if (!byUrl) outputResultInfo(log, {"", "下载的OBJECTNAME是：" + OBJECTNAME});
    outputResultInfo(log, {"", "下载OBJECTNAME的保存地址是：" + LOCALFILE});
  }

  if (p.upload) {
    std::unique_ptr<zuqprobeinterface::IFileSystem> uploadFs = f.newFileSystem();
    ProbeResult result =
        f.upload(*uploadFs, p.accessKeyID, p.accessKeySecret, p.bucketName, p.endPoint,
                 p.objectName, p.fileUploadPath, p.fileOperationMode, p.netChechIP, log);
    if (interrupted(log, created)) return appendix.interrupted();
    if (result) {
      outputResultInfo(log, {"\r\n"});
      outputResultInfo(log, {kUploadFailBanner});
      outputResultInfo(log, {kUploadFailed});
      f.errorReport(log, *result);
      printLogInfo(created.name, created.path);
      return;
    }
    outputResultInfo(log, {"\r\n"});
    outputResultInfo(log, {kUploadSuccessBanner});
    outputResultInfo(log, {uploadSuccessText()});
    printLogInfo(created.name, created.path);
    outputResultInfo(log, {"", "上传的OBJECTNAME的保名称是：" + OBJECTNAME});
  }
}

}  // namespace zuqprobe
