/*
 * Builds the "修改建议" report section and writes it through a ReportOut, which is either the run's
 * log or a test recorder. ZuqErrorPrint prints the banner and the record's entries, then passes a
 * set underlying error to zuqErrorResultOutput. A service error gets the table rules and then the
 * field block; any other error gets the text tests, transportAdvice, and then the masked, bounded
 * text. Every matching table rule fires, but transportAdvice names at most one cause. Fields from
 * the network pass through ShownNetworkText before they are written.
 */
#include "zuqprobe/advice.h"

#include <cstring>
#include <string_view>

#include "zuq/response.h"
#include "zuq/shown_text.h"
#include "zuq/tls_text.h"
#include "zuq/transport_backend.h"
#include "zuq/transport_phrases.h"
#include "zuqprobe/globals.h"
#include "zuqprobe/report.h"

namespace zuqprobe {

namespace {

// Only the first occurrence of the phrase counts. It must be followed by ": " and a reason other
// than Content-Length or an answer head line, so "...: bad status line" fires and the phrase alone
// does not.
bool answerNotHttp(const std::string& text) {
  const size_t at = text.find(zuq::kMalformedAnswerText);
  if (at == std::string::npos) return false;
  const std::string_view why =
      std::string_view(text).substr(at + std::strlen(zuq::kMalformedAnswerText));
  return why.starts_with(": ") && !why.starts_with(": Content-Length") &&
         !why.starts_with(": a line of the answer's head");
}

// A case-sensitive substring test, so "XNoSuchKeyX" contains "NoSuchKey".
bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// A service-error rule fires when the error code contains `code` and the message contains
// `message`; several rules may fire for one error.
struct ServiceRule {
  const char* code;
  const char* message;
  // Called only when the rule fires, so it reads the globals at print time.
  std::string (*advice)();
};

// Table order is output order when several rules fire; the second rule also fires for any message
// containing "AccessDenied".
const ServiceRule kServiceRules[] = {
    {"AccessDenied",
     "The bucket you are attempting to access must be addressed using the specified endpoint",
     [] {
       return "错误原因可能是Bucket(" + BUCKETNAME + ")与EndPoint(" + ENDPOINT +
              ")的位置不一致，Bucket与Endpoint不匹配   \r\n";
     }},
    {"AccessDenied", "AccessDenied",
     [] { return "可能是用户没有访问Bucket(" + BUCKETNAME + ")的权限   \r\n"; }},
    {"AccessDenied", "You do not have read permission on this object",
     [] { return "可能是没有相应操作Object(" + OBJECTNAME + ")的权限   \r\n"; }},
    {"InvalidBucketName", "The specified bucket is not valid",
     [] {
       std::string advice = "可能是BucketName(" + BUCKETNAME + ")错误,  \r\n也有可能是EndPoint(" +
                            ENDPOINT + ")错误";
       if (CNAME) return advice + ", \r\n还有可能是加了-C但当前EndPoint不是cname值   \r\n";
       return advice + " \r\n";
     }},
    {"InvalidObjectName", "The specified object is not valid",
     [] { return "可能是错误的Object(" + OBJECTNAME + ")名称，注意命令符合规范  \t\n"; }},
    {"NoSuchKey", "The specified key does not exist",
     [] {
       return "提供的Object(" + OBJECTNAME + ")可能在服务器端不存在，请检查Object是否正确  \t\n";
     }},
    {"NoSuchBucket", "The specified bucket does not exist",
     [] { return "提供的Bucket(" + BUCKETNAME + ")可能不正确  \t\n"; }},
    {"InvalidAccessKeyId", "The ZUQ Access Key Id you provided does not exist in our records",
     [] { return std::string("提供的AccessKeyID可能不正确  \t\n"); }},
    {"SignatureDoesNotMatch", "Check your key and signing method",
     [] { return std::string("提供的AccessKeySecret可能不正确 \t\n"); }},
    {"UserDisable", "UserDisable",
     [] { return std::string("您的账号可能因欠费等问题而导致无法访问 \t\n"); }},
};

// The fields come from the network: shown with control characters made visible and cut when
// over-long.
std::string shown(const std::string& field) {
  return zuq::ShownNetworkText(field, zuq::kShownFieldLimit);
}

std::string serviceErrorFields(const zuq::ServiceError& e) {
  // StatusCode is a number and needs no escaping; the spacing after each label differs, and the
  // tests pin it byte for byte.
  return "\r\nErrorCode: " + shown(e.Code) + " \r\nErrorMessage:" + shown(e.Message) +
         " \r\nRequestId:" + shown(e.RequestID) + " \r\nHostId: " + shown(e.HostID) +
         " \r\nStatusCode:" + std::to_string(e.StatusCode) + " \r\n";
}

// The log as the report sees it: one report-writer call per line, raw bytes unchanged.
class LogReportOut : public ReportOut {
 public:
  explicit LogReportOut(const Run& run) : run_(run) {}
  void line(const std::string& text) override { outputResultInfo(run_, {text}); }
  void logRaw(const std::string& bytes) override { writeLogRaw(run_, bytes); }

 private:
  // A reference, so this writer must not outlive the Run it was made for.
  const Run& run_;
};

}  // namespace

void ZuqErrorPrint(const Run& run, const zuqProbeError& err) {
  LogReportOut out(run);
  ZuqErrorPrint(out, err);
}

void ZuqErrorPrint(ReportOut& file, const zuqProbeError& err) {
  file.line("\r\n************************* \t 修改建议 \t ************************* \r\n");
  // Entries come in err.Suggestion's order, each as title, ":", advice and "\r\n".
  for (const auto& [title, advice] : err.Suggestion) file.line(title + ":" + advice + "\r\n");
  if (!err.ZuqError.ok()) zuqErrorResultOutput(file, err);
}

void zuqErrorResultOutput(ReportOut& file, const zuqProbeError& err) {
  // A service error takes the table path and ends with its field block; any other error falls
  // through to the text path.
  if (const zuq::ServiceError* se = err.ZuqError.as<zuq::ServiceError>()) {
    helpUserCorrectZuqErr(se->Code, se->Message, file);
    file.line("**********************\t访问ZUQ返回的错误信息 \t************************");
    file.line(serviceErrorFields(*se));
    return;
  }
  helpUserCorrectNotZuqErr(err.ZuqError, file);
  file.line("\r\n");
  // The text may quote a reason phrase or the start of an answer, and a URL with its secrets.
  file.line(
      zuq::ShownNetworkText(zuq::MaskSecrets(err.ZuqError.message()), zuq::kShownErrorTextLimit) +
      "\r\n");
}

void helpUserCorrectZuqErr(const std::string& ErrorCode, const std::string& ErrorMessage,
                           ReportOut& file) {
  // This blank goes to the log alone, so the console shows no empty line before the advice.
  file.logRaw("\r\n");
  bool matched = false;
  for (const ServiceRule& rule : kServiceRules) {
    if (contains(ErrorCode, rule.code) && contains(ErrorMessage, rule.message)) {
      file.line(rule.advice());
      matched = true;
    }
  }
  // The default line appears when no rule fired, quoting both fields escaped.
  if (!matched) {
    file.line("根据错误码(ErrorCode):" + shown(ErrorCode) +
              "和错误信息(ErrorMessage):" + shown(ErrorMessage) + "，快速排查错误  \t\n");
  }
}

void helpUserCorrectNotZuqErr(const zuq::Error& err, ReportOut& file) {
  const std::string text = err.message();
  // Both phrases are needed: a timeout while reading, with no dial phrase, gets no endpoint line.
  if (contains(text, zuq::kDialPhrase) && contains(text, zuq::kTimedOutPhrase)) {
    file.line("可能是EndPoint(" + ENDPOINT + ")地址是不正确  \t\n");
  }
  // The tests do not exclude each other: a lookup failure that also mentions a dial timeout gets
  // the endpoint line, then the bucket line.
  if (contains(text, zuq::kUnknownHostPhrase)) {
    file.line("可能是BucketName(" + BUCKETNAME + ")不正确  \t\n");
  }
  // Both texts are needed, so a body-less 403 gets no line.
  if (contains(text, "zuq: service returned without a response body") &&
      contains(text, "404 Not Found")) {
    file.line("请换成普通下载方式进行检测，把-m 改成normal或-m相不加，重新进行下载检测 \t\n");
  }
  // The transport cause comes after the table's lines.
  if (std::string more = transportAdvice(text); !more.empty()) file.line(more);
}

// The first test that holds decides, so when one text carries two causes only the one earlier in
// this order is named.
std::string transportAdvice(const std::string& errorText) {
  const std::string& t = errorText;
  if (contains(t, zuq::kUnknownIssuerPhrase)) {
    return "本机不信任服务器出示的证书：它不是由本机信任的证书颁发机构签发的。错误信息中的"
           "issued by是证书的签发者；如果它不是存储服务的证书颁发机构，而是公司的代理或安全软件，"
           "说明加密流量正在被检查，请让管理员为这个EndPoint关闭检查，或者把该签发者的根证书加入"
           "本机的信任列表：\r\n"
           "  Linux(Debian/Ubuntu): cp ca.pem /usr/local/share/ca-certificates/ca.crt 然后运行 "
           "update-ca-certificates\r\n"
           "  Windows: 以管理员身份运行 certutil -addstore Root ca.cer\r\n";
  }
  if (contains(t, zuq::kNameMismatchPhrase)) {
    return "服务器出示的证书是为其他域名签发的，不包含所访问的地址：请确认-p(--endpoint)或-f(--"
           "from)"
           "的域名正确；用IP地址或自定义域名访问时，证书中必须有这个地址，否则请改用证书中的域名 "
           "\r\n";
  }
  if (contains(t, zuq::kNotTlsPhrase)) {
    return "用https访问的端口上的服务器没有用TLS应答，这个端口可能只接受http：请把地址改成"
           "http://，或者换成该服务的https端口 \r\n";
  }
  // A TLS port that does not fall back to HTTP answers a plain request with TLS bytes, which
  // do not read as an HTTP answer and come with the transport's words on why. A bare "malformed"
  // (WinHTTP's, also for a port that merely closes) says too little to tell, and a head whose
  // framing was refused did read as HTTP.
  if (contains(t, "\"http://") && answerNotHttp(t)) {
    return "用http访问的端口上的服务器没有按HTTP应答，这个端口可能只接受https(TLS)：请把地址改成"
           "https://，或者换成该服务的http端口 \r\n";
  }
  if (contains(t, zuq::kNotErrorDocumentText)) {
    return "存储请求的应答不是ZUQ存储服务的错误文档(状态和内容开头见下面的错误信息)，应答的可能是"
           "其他Web服务器、代理或网关：请确认EndPoint的地址和端口是存储服务的；支持人员请查看日志中"
           "的\"网络详情\" \r\n";
  }
  if (contains(t, zuq::kTooManyRedirectsText)) {
    return "请求被反复重定向(重定向循环)，没有到达存储服务：请检查地址是否正确，以及中间的代理、"
           "网关或网站配置是否把请求转来转去 \r\n";
  }
  return "";
}

}  // namespace zuqprobe
