#include "zuqprobe/url_download.h"

#include <chrono>
#include <memory>

#include "platform/console.h"
#include "platform/path.h"
#include "zuq/transport.h"
#include "zuq/url.h"
#include "zuqprobe/download_probe.h"
#include "zuqprobe/duration.h"
#include "zuqprobe/globals.h"
#include "zuqprobe/network.h"
#include "zuqprobe/progress.h"
#include "zuqprobe/report.h"
#include "zuqprobe/shown_text.h"
#include "zuqprobe/transfer_records.h"

namespace zuqprobe {

namespace {

constexpr char kDownloadTitle[] = "文件下载异常";

// The answer's head in the log: a banner, every header with its values, the status code. A
// control character in a header (a bare CR) would forge a line of the log, so it is made visible.
void logResponseHead(zuq::Writer& file, const zuq::HttpResponse& answer) {
  writeLogRaw(file, "\r\n\r\n");
  writeLog(file, "************************* \t 响应信息 \t ************************* \r\n ");
  for (const auto& [name, values] : answer.headers.fields()) {
    writeLog(file, escapeControls(name) + " :");
    for (const std::string& value : values) writeLog(file, escapeControls(value) + "\t ");
    writeLogRaw(file, "\r\n");
  }
  writeLogRaw(file, "StatusCode :" + std::to_string(answer.statusCode) + "\r\n");
  writeLog(file, "************************* \t URL下载 \t *************************\r\n");
}

}  // namespace

ProbeResult urlNotNilZuqDownload(zuqprobeinterface::IFileSystem& ifilesystem,
                                 const std::string& url, const std::string& downFileSavePath,
                                 const std::string& netChechIP, zuq::Writer& file) {
  outputResultInfo(file, {"\r\n"});
  platform::writeConsole("正在对参数进行初步检测......");
  SplitURLResult split = splitURL(ifilesystem, url, file);
  if (!split.ok) {
    printStepMark(false);
    return zuqProbeError("参数检测异常", "url格式不正确，请参考文档输入正确的url!");
  }
  LocalPathResult local =
      zuqDownloadUrlNotNil(split.host, split.fileName, downFileSavePath, split.ok);
  if (local.err) {
    printStepMark(false);
    return local.err;
  }
  printStepMark(true);

  platform::writeConsole("正在进行网络检测......");
  HostResult check = splitCheckAddress(netChechIP);
  if (check.err) {
    printStepMark(false);
    return check.err;
  }
  if (ProbeResult err = NetPingProcess(split.host, check.host, file)) {
    printStepMark(false);
    return err;
  }
  if (ProbeResult err = curlCommand(split.host)) {
    printStepMark(false);
    constexpr char kTitle[] = "网络检测(HTTP层)异常";
    // The endpoint's text wins when both were given.
    if (!URL.empty()) {
      err->add(kTitle, "参数--from或-f(" + URL + ")地址，要能够访问的服务器是VexmorZUQ");
    }
    if (!ENDPOINT.empty()) {
      err->add(kTitle, "参数--endpoint或-p(" + ENDPOINT + ")地址，要能够访问的服务器是VexmorZUQ");
    }
    err->ZuqError = zuq::Error();
    return err;
  }
  printStepMark(true);

  platform::writeConsole("正在进行文件下载(urlDownload)......");
  ProbeResult result = urlDownLoad(ifilesystem, url, local.localPath, file);
  printStepMark(!result);
  return result;
}

LocalPathResult zuqDownloadUrlNotNil(const std::string& pingPath, const std::string& urlGetFileName,
                                     const std::string& downFileSavePath, bool iserr) {
  if (!iserr || pingPath.empty()) {
    return {"", zuqProbeError("参数检测异常", "URL的格式不正确，请输入真确的URL！")};
  }
  // A name that is not plain (such as "..", or one that names a directory elsewhere) would put
  // the file outside the save directory, so it gets the default name instead.
  const std::string name =
      isPlainFileName(urlGetFileName) ? urlGetFileName : kUrlDownloadPrefix + timeStamp();
  LocalFileResult local = filePathCheck(downFileSavePath, name);
  return {local.localFile, std::move(local.err)};
}

ProbeResult urlDownLoad(zuqprobeinterface::IFileSystem& ifilesystem, const std::string& url,
                        const std::string& localPath, zuq::Writer& file) {
  auto noAnswer = [](const std::string& why) {
    return zuqProbeError(kDownloadTitle, "请求的URL(" + URL +
                                             ")地址格式不正确\r\n 服务器返回的错误是：" +
                                             shownNetworkText(why, kShownErrorTextLimit) + "\r\n");
  };
  // A text that names no http or https URL ("host:port/obj" reads as the scheme "host") is not
  // handed to the HTTP client, which would guess a scheme of its own and fetch it.
  if (zuq::Error err = fetchableURL(url)) return noAnswer(err.message());
  // Declared before the answer, so that its body is closed (its request ended) before the stage.
  RecordedStage stage(RecordedGroup::Kind::kUrlTransfer, "URL下载");
  TransferProgress progress(false, -1, 0);
  const std::shared_ptr<TransferRecords> records = runTransferRecords();
  const auto start = std::chrono::steady_clock::now();
  zuq::Result<zuq::HttpResponse> got = zuq::httpGet(url, plainGetLimits(), records.get());
  if (!got.ok()) return noAnswer(got.err.message());
  zuq::HttpResponse& answer = got.value;
  const auto span = answer.headerTime - start;
  logResponseHead(file, answer);

  if (std::optional<std::string> advice =
          urlStatusAdvice(answer.statusCode, zuq::RedactedURL(url))) {
    return zuqProbeError(kDownloadTitle, *advice);  // the body is left unread
  }

  zuq::Result<std::unique_ptr<zuq::File>> created = ifilesystem.Create(localPath);
  if (!created.ok()) {
    return zuqProbeError(kDownloadTitle, "创建用于保存文件信息出现了错误 \r\n" +
                                             created.err.message() + "\r\n 请确认" + localPath +
                                             "是否正确");
  }
  LOCALFILE = localPath;
  writeLog(file, "\r\n 下载的结果将会保存到文件" + localPath);
  zuq::BytesReader noBody("");
  zuq::Reader& body = answer.body ? *answer.body : noBody;
  zuq::Result<int64_t> copied = ifilesystem.IOCopy(*created.value, body);
  if (!copied.ok()) {
    return zuqProbeError(kDownloadTitle,
                         "文件复制出现了错误 ，详细的错误如下：\r\n" +
                             shownNetworkText(copied.err.message(), kShownErrorTextLimit));
  }
  // The report's time ends with the answer's head; the rate needs the body's end as well.
  stage.measured(std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - start),
                 "计时从发出请求到响应体写入文件为止，比上面报告的时间多了接收响应体的时间");
  zuq::Result<std::string> size = FileSize(ifilesystem, *created.value, 1);
  FILESIZE = size.ok() ? size.value : kUnknownFileSize;
  FILETIME = durationText(span);
  return std::nullopt;
}

zuq::Error fetchableURL(const std::string& url) {
  zuq::Result<zuq::URL> u = zuq::ParseURL(url);
  const std::string get = "Get \"" + zuq::RedactedURL(url) + "\": ";
  if (!u.ok()) return zuq::Error::Text(get + u.err.message());
  // ParseURL gives the scheme in lower case, so "HTTP://" is fetched too.
  if (u.value.Scheme != "http" && u.value.Scheme != "https") {
    return zuq::Error::Text(get + "unsupported protocol scheme \"" + u.value.Scheme + "\"");
  }
  return zuq::Error();
}

std::optional<std::string> urlStatusAdvice(int statusCode, const std::string& url) {
  if (statusCode < 400 || statusCode > 505) return std::nullopt;
  if (statusCode == 403) {
    return "可能是URL不正确,也可能没有请求读取资源(" + url + ")的权限 \r\n";
  }
  if (statusCode == 404) {
    return "请确认请求的地址(" + url + ")是否正确，或者请求的资源不存在或已经被删除了 \r\n";
  }
  return "访问资源(" + url + ")出现异常，请根据状态码(" + std::to_string(statusCode) +
         ")，找出自己的URL是否正确 \r\n";
}

bool isPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('\0') != std::string::npos) return false;
  return platform::splitPath(name).first.empty();
}

}  // namespace zuqprobe
