#include "zuqprobe/url_download.h"

#include <chrono>
#include <memory>

#include "platform/path.h"
#include "zuq/shown_text.h"
#include "zuq/transport.h"
#include "zuq/url.h"
#include "zuqprobe/advice.h"
#include "zuqprobe/download_file.h"
#include "zuqprobe/download_probe.h"
#include "zuqprobe/duration.h"
#include "zuqprobe/globals.h"
#include "zuqprobe/network.h"
#include "zuqprobe/network_details.h"
#include "zuqprobe/progress.h"
#include "zuqprobe/report.h"
#include "zuqprobe/transfer_records.h"

namespace zuqprobe {

namespace {

constexpr char kDownloadTitle[] = "文件下载异常";

// The answer's head in the log: a banner, every header with its values, the status code. A
// control character in a header (a bare CR) would forge a line of the log, so it is made visible.
void logResponseHead(const Run& run, const zuq::Response& answer) {
  writeLogRaw(run, "\r\n\r\n");
  writeLog(run, "************************* \t 响应信息 \t ************************* \r\n ");
  for (const auto& [name, values] : answer.headers.fields()) {
    writeLog(run, zuq::EscapeControls(name) + " :");
    for (const std::string& value : values) writeLog(run, zuq::EscapeControls(value) + "\t ");
    writeLogRaw(run, "\r\n");
  }
  writeLogRaw(run, "StatusCode :" + std::to_string(answer.statusCode) + "\r\n");
  writeLog(run, "************************* \t URL下载 \t *************************\r\n");
}

}  // namespace

ProbeResult urlNotNilZuqDownload(zuqprobeinterface::IFileSystem& ifilesystem,
                                 const std::string& url, const std::string& downFileSavePath,
                                 const std::string& netChechIP, const Run& run) {
  outputResultInfo(run, {"\r\n"});
  run.console.write("正在对参数进行初步检测......");
  SplitURLResult split = splitURL(ifilesystem, url, run.log);
  if (!split.ok) {
    printStepMark(run, false);
    return zuqProbeError("参数检测异常", "url格式不正确，请参考文档输入正确的url!");
  }
  LocalPathResult local =
      zuqDownloadUrlNotNil(split.host, split.fileName, downFileSavePath, split.ok);
  if (local.err) {
    printStepMark(run, false);
    return local.err;
  }
  printStepMark(run, true);

  run.console.write("正在进行网络检测......");
  HostResult check = splitCheckAddress(netChechIP);
  if (check.err) {
    printStepMark(run, false);
    return check.err;
  }
  startNetworkDetails(run, split.host, url, check.host);
  if (ProbeResult err = NetPingProcess(split.host, check.host, run)) {
    printStepMark(run, false);
    return err;
  }
  HttpCheck http = httpCheck(schemeOf(url), split.host, run);
  if (ProbeResult err = std::move(http.err)) {
    printStepMark(run, false);
    constexpr char kTitle[] = "网络检测(HTTP层)异常";
    // The endpoint's text wins when both were given.
    if (!URL.empty()) {
      err->add(kTitle, "参数--from或-f(" + URL + ")地址，要能够访问的服务器是VexmorZUQ");
    }
    if (!ENDPOINT.empty()) {
      err->add(kTitle, "参数--endpoint或-p(" + ENDPOINT + ")地址，要能够访问的服务器是VexmorZUQ");
    }
    addAnsweredByAdvice(*err, http);
    err->ZuqError = zuq::Error();
    return err;
  }
  printStepMark(run, true);

  run.console.write("正在进行文件下载(urlDownload)......");
  ProbeResult result = urlDownLoad(ifilesystem, url, local.localPath, run);
  printStepMark(run, !result);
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
                        const std::string& localPath, const Run& run) {
  // The headline blames the address whatever failed; what really failed follows it when the
  // error is one of those the advice explains.
  auto noAnswer = [](const std::string& why) {
    zuqProbeError err(kDownloadTitle,
                      "请求的URL(" + URL + ")地址格式不正确\r\n 服务器返回的错误是：" +
                          zuq::ShownNetworkText(why, zuq::kShownErrorTextLimit) + "\r\n");
    if (std::string cause = transportAdvice(why); !cause.empty()) err.add("下载失败原因", cause);
    return err;
  };
  // A text that names no http or https URL ("host:port/obj" reads as the scheme "host") is not
  // handed to the HTTP client, which would guess a scheme of its own and fetch it.
  if (zuq::Error err = fetchableURL(url)) return noAnswer(err.message());
  // Declared before the answer, so that its body is closed (its request ended) before the stage.
  RecordedStage stage(run, RecordedGroup::Kind::kUrlTransfer, "URL下载");
  TransferProgress progress(run, false, -1, 0);
  const auto start = std::chrono::steady_clock::now();
  zuq::Result<zuq::Response> got = zuq::httpGet(url, plainGetLimits(), run.records.get());
  if (!got.ok()) return noAnswer(got.err.message());
  zuq::Response& answer = got.value;
  const auto span = answer.headerTime - start;
  logResponseHead(run, answer);

  if (std::optional<std::string> advice =
          urlStatusAdvice(answer.statusCode, zuq::MaskSecrets(url))) {
    return zuqProbeError(kDownloadTitle, *advice);  // the body is left unread
  }

  auto cannotCreate = [&localPath](const zuq::Error& err) {
    return zuqProbeError(kDownloadTitle, "创建用于保存文件信息出现了错误 \r\n" + err.message() +
                                             "\r\n 请确认" + localPath + "是否正确");
  };
  // The body goes into a new file that takes the local file's name only once it is whole; a
  // body cut short or interrupted leaves no part of it under that name.
  zuq::Result<std::unique_ptr<DownloadFile>> created = DownloadFile::create(localPath);
  if (!created.ok()) return cannotCreate(created.err);
  LOCALFILE = localPath;
  writeLog(run, "\r\n 下载的结果将会保存到文件" + localPath);
  zuq::BytesReader noBody("");
  zuq::Reader& body = answer.body ? *answer.body : noBody;
  zuq::Result<int64_t> copied = ifilesystem.IOCopy(created.value->file(), body);
  if (!copied.ok()) {
    return zuqProbeError(
        kDownloadTitle, "文件复制出现了错误 ，详细的错误如下：\r\n" +
                            zuq::ShownNetworkText(copied.err.message(), zuq::kShownErrorTextLimit));
  }
  zuq::Result<std::string> size = FileSize(ifilesystem, created.value->file(), 1);
  // The local file cannot take the new one's place (a directory of that name, say).
  if (zuq::Error err = created.value->commit()) return cannotCreate(err);
  // The report's time ends with the answer's head; the rate needs the body's end as well.
  stage.measured(std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - start),
                 "计时从发出请求到响应体写入文件为止，比上面报告的时间多了接收响应体的时间");
  FILESIZE = size.ok() ? size.value : kUnknownFileSize;
  FILETIME = durationText(span);
  return std::nullopt;
}

zuq::Error fetchableURL(const std::string& url) {
  zuq::Result<zuq::URL> u = zuq::ParseURL(url);
  const std::string get = "Get \"" + url + "\": ";
  // The parse error quotes the URL as well.
  if (!u.ok()) return zuq::Error::Text(zuq::MaskSecrets(get + u.err.message()));
  // ParseURL gives the scheme in lower case, so "HTTP://" is fetched too.
  if (u.value.Scheme != "http" && u.value.Scheme != "https") {
    return zuq::Error::Text(
        zuq::MaskSecrets(get + "unsupported protocol scheme \"" + u.value.Scheme + "\""));
  }
  return zuq::Error();
}

std::optional<std::string> urlStatusAdvice(int statusCode, const std::string& url) {
  // A redirect that was followed never comes here; one that was not is the answer, and its body
  // is saved like any success. Everything else (a 1xx as the final answer, an error, a status no
  // RFC defines) is a failure, so that no error page is saved as the file.
  if (statusCode >= 200 && statusCode <= 399) return std::nullopt;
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
