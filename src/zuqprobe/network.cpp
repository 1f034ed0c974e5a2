/*
 * Runs the network part of a probe: turning an endpoint, check address or download URL into a
 * host, running the system's ping, route-trace and name-lookup commands through executeCommand
 * with each recorded in the run's log, and an HTTP GET that tells by its Server header whether a
 * host is the storage service. NetPingProcess chains the commands and stops at the first failure,
 * which failedStep turns into an error carrying that step's advice; a failed ping also asks the
 * network details started earlier whether the host's port answered. The target advice reads the
 * globals URL and ENDPOINT.
 */
#include "zuqprobe/network.h"

#include <optional>

#include "platform/process.h"
#include "platform/text.h"
#include "zuq/address.h"
#include "zuq/cancel.h"
#include "zuq/conf.h"
#include "zuq/request_url.h"
#include "zuq/shown_text.h"
#include "zuq/tls_text.h"
#include "zuq/transport.h"
#include "zuq/url.h"
#include "zuqprobe/activity_line.h"
#include "zuqprobe/globals.h"
#include "zuqprobe/network_details.h"
#include "zuqprobe/report.h"
#include "zuqprobe/transfer_records.h"

namespace zuqprobe {

namespace {

constexpr char kCheckHostAdvice[] =
    "可能是网络存在异常，请检查网络状况,也有可能是您的网络无法访问公网,您可以通过设置-a(--addr)"
    "参数，提供一个可以访问的域名，以便检测网络环境是否正常。";
constexpr char kTracertAdvice[] =
    "可能没有安装tracert，也有可能是网络连接异常以及数据传输的效率过低!";
constexpr char kNslookupAdvice[] = "可能是没有安装nslookup，也有可能是DNS存在异常!";

// The advice for a target host that does not answer ping: it names the value the host came
// from, the endpoint before the download URL; none when neither was given.
std::optional<std::string> targetAdvice() {
  // ENDPOINT is checked last, so when both it and URL are set its advice replaces the URL one.
  std::optional<std::string> advice;
  if (!URL.empty()) {
    advice = "可能是输入错误的--from(" + URL + ")地址,检查网络状况是否正常,也有可能是网络不通，";
  }
  if (!ENDPOINT.empty()) {
    advice =
        "可能是输入错误的-p(" + ENDPOINT + ")地址，或者检查网络状况是否正常,也有可能是网络不通，";
  }
  return advice;
}

// A command that ran and failed is explained by the advice alone; a command that could not
// start keeps its start error for the report.
zuqProbeError failedStep(CommandRun run, const std::optional<std::string>& advice) {
  // Precondition: run.err holds an error; both callers call this only after step.err tested true.
  // When the command ran, its failure is its exit status, so the underlying error is cleared and
  // the report shows only the advice.
  zuqProbeError err = std::move(*run.err);
  if (advice) err.add(kNetCheckTitle, *advice);
  if (run.ran) err.ZuqError = zuq::Error();
  return err;
}

// The hosts come from the user; one that begins with "-" would be taken for an option.
const std::string* optionLikeArgument(const std::vector<std::string>& args) {
  // Checks the user's arguments only, so options that nativeCommand adds to cmd.args itself are
  // not refused.
  for (const std::string& a : args) {
    if (!a.empty() && a[0] == '-') return &a;
  }
  return nullptr;
}

}  // namespace

CommandRun executeCommand(const Run& run, const std::string& name,
                          const std::vector<std::string>& args) {
  platform::Command cmd = platform::nativeCommand(name, args);
  // The banner and command line are logged before the interrupt and option checks, so a command
  // that is refused still appears in the log.
  writeLog(run, "\r\n************************* \t" + cmd.name + "\t *************************\r\n");
  std::string line = "Command => " + cmd.name + " ";
  for (const std::string& a : cmd.args) line += " " + a;
  // The host may come from an endpoint written with a password.
  writeLog(run, zuq::MaskSecrets(line));

  platform::CommandResult r;
  if (run.interrupted()) {
    r.errorText = "not run: the run was interrupted";
  } else if (const std::string* arg = optionLikeArgument(args)) {
    r.errorText = "not run: the argument \"" + *arg + "\" begins with \"-\" and would be read " +
                  "as an option of " + cmd.name;
  } else {
    std::string shown = cmd.name;
    for (const std::string& a : cmd.args) shown += " " + a;
    showActivity(run, shown);
    r = platform::runCommand(cmd.name, cmd.args, false);
  }

  CommandRun step;
  step.ran = r.started;
  // Both a start failure and a non-zero exit are logged and returned with r.errorText; a failed
  // command's standard output is not written to the log.
  if (!r.started || r.exitStatus != 0) {
    writeLog(run, "\r\n");
    outputResultInfo(run, {"", "命令执行发生异常 => " + r.errorText});
    step.err = zuqProbeError(zuq::Error::Text(r.errorText));
    return step;
  }
  writeLog(run, "\r\n");
  writeLogRaw(run, r.output + "\r\n");
  return step;
}

ProbeResult NetPingProcess(const std::string& targetHost, const std::string& checkHost,
                           const Run& run) {
  // Ports are stripped from both hosts here, e.g. "h:8080" becomes "h", before any command sees
  // them.
  const std::string target = commandHost(targetHost);
  CommandRun step = executeCommand(run, "ping", {commandHost(checkHost)});
  if (step.err) {
    zuqProbeError err = failedStep(std::move(step), kCheckHostAdvice);
    addIcmpFilteredAdvice(run, err, checkHost);
    return err;
  }
  // The target is pinged only after the check host answered; tracert and nslookup failures below
  // get no ICMP line.
  step = executeCommand(run, "ping", {target});
  if (step.err) {
    zuqProbeError err = failedStep(std::move(step), targetAdvice());
    addIcmpFilteredAdvice(run, err, targetHost);
    return err;
  }
  step = executeCommand(run, "tracert", {target});
  if (step.err) return failedStep(std::move(step), kTracertAdvice);
  step = executeCommand(run, "nslookup", {target});
  if (step.err) return failedStep(std::move(step), kNslookupAdvice);
  return std::nullopt;
}

HostResult ProcessPingEndPoint(const std::string& endpoint) {
  // The text is trimmed for parsing, but when it names no host the untrimmed endpoint is returned,
  // so surrounding spaces survive in that case.
  zuq::Result<zuq::URL> u = zuq::ParseURL(platform::trimAscii(endpoint));
  if (!u.ok()) return {"", zuqProbeError(u.err)};
  return {u.value.Host.empty() ? endpoint : u.value.Host, std::nullopt};
}

HostResult splitNet(const std::string& address) {
  // Unlike ProcessPingEndPoint, the address is not trimmed; the advice masks any password written
  // into it.
  zuq::Result<zuq::URL> u = zuq::ParseURL(address);
  if (!u.ok()) {
    return {"", zuqProbeError("-a或--addr参数输入错误",
                              "-a或--addr(" + zuq::MaskSecrets(address) +
                                  ")不符合http域名规范，请输入正确的网络检测地址")};
  }
  return {u.value.Host.empty() ? address : u.value.Host, std::nullopt};
}

HostResult splitCheckAddress(const std::string& netChechIP) {
  // An empty address makes the first ping go to this machine's loopback address.
  return splitNet(netChechIP.empty() ? "127.0.0.1" : netChechIP);
}

SplitURLResult splitURL(zuqprobeinterface::IFileSystem& fs, const std::string& url,
                        zuq::Writer& /*log*/) {
  zuq::Result<zuq::URL> u = fs.UrlParse(url);
  // The default result has ok false and empty host and file name.
  if (!u.ok()) return {};  // the caller reports the failure
  const std::string& path = u.value.Path;
  // Path "/a/b.txt" gives "b.txt"; a path ending in "/" or an empty path gives "".
  size_t slash = path.rfind('/');
  std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
  return {u.value.Host.empty() ? url : u.value.Host, fileName, true};
}

ProbeResult curlCommand(const std::string& host) {
  zuq::StringWriter unlogged;
  // The writer given in place of a run is local and never read, so nothing from this check is
  // logged, and answeredBy is dropped.
  return httpCheck("http", host, unlogged).err;
}

HttpCheck httpCheck(const std::string& scheme, const std::string& host, const Run& run) {
  const bool namesPort = !zuq::SplitHostOptionalPort(host).port.empty();
  const std::string url = (scheme == "https" && namesPort ? "https://" : "http://") + host;
  RecordedStage stage(run, RecordedGroup::Kind::kNetworkCheck, "网络检测(HTTP)");
  showActivity(run, "GET " + zuq::MaskSecrets(url));
  zuq::Result<zuq::Response> r = zuq::httpGet(url, plainGetLimits(), run.records.get());
  if (!r.ok()) {
    const std::string text = r.err.message();
    // A TLS refusal returns an empty HttpCheck, so the check passes and the transfer reports the
    // refusal.
    if (zuq::isTlsFailureText(text)) {
      writeLog(run, "\r\nHTTP检测(" + url + ")的TLS连接被拒绝，原因由文件传输一步报告：" +
                        zuq::ShownNetworkText(text, zuq::kShownErrorTextLimit) + "\r\n");
      return {};
    }
    return {zuqProbeError(r.err), ""};
  }
  // The body is closed unread and the result of Close is ignored.
  if (r.value.body) (void)r.value.body->Close();  // only the head matters
  std::string server;
  // Several Server headers are concatenated with no separator, so "A" and "B" become "AB" and fail
  // the comparison below, which is exact and case-sensitive.
  for (const std::string& v : r.value.headers.Values("Server")) server += v;
  if (server == "VexmorZUQ") return {};
  // "no Server header" is shown only when the header is absent; a present but empty header shows
  // as "Server: ".
  std::string answeredBy =
      zuq::ShownNetworkText(r.value.status, zuq::kShownFieldLimit) + ", " +
      (r.value.headers.Values("Server").empty()
           ? std::string("no Server header")
           : "Server: " + zuq::ShownNetworkText(server, zuq::kShownFieldLimit));
  writeLog(run, "\r\nHTTP检测(" + url + ")的应答不是ZUQ存储服务：" + answeredBy + "\r\n");
  return {zuqProbeError(kNetCheckTitle, ""), std::move(answeredBy)};
}

void addAnsweredByAdvice(zuqProbeError& err, const HttpCheck& check) {
  // An empty answeredBy means the host answered as the service, the request failed, or TLS was
  // deferred, and nothing is added.
  if (check.answeredBy.empty()) return;
  err.add("HTTP检测应答",
          "应答的不是ZUQ存储服务(" + check.answeredBy +
              ")，这个地址上可能是其他Web服务器、代理或网关，请确认地址和端口是存储服务的\r\n");
}

std::string schemeOf(const std::string& endpointOrURL) {
  zuq::Result<zuq::URL> u = zuq::ParseURL(platform::trimAscii(endpointOrURL));
  // A text that fails to parse also gives "".
  return u.ok() ? u.value.Scheme : "";
}

std::string bucketRequestHost(const std::string& bucket, const std::string& endpoint,
                              const std::string& endpointHost, bool cname) {
  zuq::urlMaker forms;
  forms.Init(std::string(platform::trimAscii(endpoint)), cname);
  // The bucket is prefixed only when urlMaker classifies the endpoint as the bucket-host kind:
  // bucket "b" with host "e.com" gives "b.e.com".
  if (forms.Type == zuq::urlKindBucketHost) return bucket + "." + endpointHost;
  return endpointHost;
}

zuq::TransportLimits plainGetLimits() {
  const zuq::HTTPTimeout t = zuq::getDefaultZuqConfig().HTTPTimeout;
  return {t.ConnectTimeout, t.ReadWriteTimeout, t.HeaderTimeout, t.LongTimeout};
}

std::string commandHost(const std::string& host) { return zuq::SplitHostOptionalPort(host).host; }

}  // namespace zuqprobe
