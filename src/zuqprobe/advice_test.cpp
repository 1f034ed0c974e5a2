/*
 * Tests the advice section through RecordingOut, which records each line and raw log write in
 * order as ("line", text) or ("raw", bytes), so every expectation pins both content and sequence.
 * AdviceTest sets the run globals to fake values before each test and afterwards checks that the
 * fake secret reached no recorded event. The cases cover each service rule, overlapping and
 * case-sensitive matches, the default line, the field block, escaping and bounding of network
 * text, text-based advice, transport causes, entry order, and output through the real report
 * writer.
 */
#include "zuqprobe/advice.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/probe_fixture.h"
#include "zuq/tls_text.h"
#include "zuqprobe/globals.h"

namespace zuqprobe {
namespace {

// What the report wrote, in order: ("line", text) per report-writer call, ("raw", bytes) per
// direct log write.
using Event = std::pair<std::string, std::string>;
using Events = std::vector<Event>;

Event L(std::string text) { return {"line", std::move(text)}; }
Event R(std::string bytes) { return {"raw", std::move(bytes)}; }

// One list for both kinds of call, so line and raw writes stay interleaved as they were made.
class RecordingOut : public ReportOut {
 public:
  void line(const std::string& text) override { events.push_back(L(text)); }
  void logRaw(const std::string& bytes) override { events.push_back(R(bytes)); }
  Events events;
};

// Copies of the two banners advice.cpp writes, so a change to either shows here.
const char kBanner[] =
    "\r\n************************* \t 修改建议 \t ************************* \r\n";
const char kServiceBanner[] =
    "**********************\t访问ZUQ返回的错误信息 \t************************";
// Set as ACCESSEYSECRET in SetUp; TearDown fails any test whose report quotes it.
const char kFakeSecret[] = "FAKE-secret-0000";

class AdviceTest : public zuqtest::ProbeTest {
 protected:
  void SetUp() override {
    // Stops SetUp at once if the base fixture failed.
    ASSERT_NO_FATAL_FAILURE(ProbeTest::SetUp());
    ACCESSKEYID = "FAKE-id-0000";
    ACCESSEYSECRET = kFakeSecret;
    ENDPOINT = "127.0.0.1:9";
    BUCKETNAME = "fake-bucket";
    OBJECTNAME = "dir/fake.txt";
  }
  void TearDown() override {
    // Checked after every test, whatever its own expectations.
    for (const Event& e : out.events) {
      EXPECT_EQ(e.second.find(kFakeSecret), std::string::npos) << "secret in the report";
    }
    ProbeTest::TearDown();
  }
  RecordingOut out;
};

// One service-rule case: cname and object set CNAME and OBJECTNAME, and advice lists the lines
// expected after the raw "\r\n".
struct ServiceCase {
  const char* code;
  const char* message;
  bool cname;
  const char* object;
  std::vector<std::string> advice;
};

TEST_F(AdviceTest, ServiceErrorAdviceByCodeAndMessage) {
  // The default line for a NoSuchKey code whose message matches no rule.
  const std::string kDefaultNoSuchKey =
      "根据错误码(ErrorCode):NoSuchKey和错误信息(ErrorMessage):Not here，快速排查错误  \t\n";
  // Messages with a trailing period still match, since each rule text only needs to occur in the
  // message.
  const ServiceCase cases[] = {
      {"AccessDenied",
       "The bucket you are attempting to access must be addressed using the specified endpoint.",
       false,
       "dir/fake.txt",
       {"错误原因可能是Bucket(fake-bucket)与EndPoint(127.0.0.1:9)的位置不一致，Bucket与Endpoint"
        "不匹配   \r\n"}},
      {"AccessDenied",
       "AccessDenied",
       false,
       "dir/fake.txt",
       {"可能是用户没有访问Bucket(fake-bucket)的权限   \r\n"}},
      {"AccessDenied",
       "You do not have read permission on this object",
       false,
       "dir/fake.txt",
       {"可能是没有相应操作Object(dir/fake.txt)的权限   \r\n"}},
      // Rules do not exclude each other: both texts in one message give both lines, in order.
      {"AccessDenied",
       "AccessDenied: The bucket you are attempting to access must be addressed using the "
       "specified endpoint",
       false,
       "dir/fake.txt",
       {"错误原因可能是Bucket(fake-bucket)与EndPoint(127.0.0.1:9)的位置不一致，Bucket与Endpoint"
        "不匹配   \r\n",
        "可能是用户没有访问Bucket(fake-bucket)的权限   \r\n"}},
      {"AccessDenied",
       "Anonymous access is forbidden",
       false,
       "dir/fake.txt",
       {"根据错误码(ErrorCode):AccessDenied和错误信息(ErrorMessage):Anonymous access is "
        "forbidden，快速排查错误  \t\n"}},
      {"InvalidBucketName",
       "The specified bucket is not valid.",
       false,
       "dir/fake.txt",
       {"可能是BucketName(fake-bucket)错误,  \r\n也有可能是EndPoint(127.0.0.1:9)错误 \r\n"}},
      {"InvalidBucketName",
       "The specified bucket is not valid.",
       true,
       "dir/fake.txt",
       {"可能是BucketName(fake-bucket)错误,  \r\n也有可能是EndPoint(127.0.0.1:9)错误, \r\n还有可"
        "能是加了-C但当前EndPoint不是cname值   \r\n"}},
      {"InvalidObjectName",
       "The specified object is not valid.",
       false,
       "dir/fake.txt",
       {"可能是错误的Object(dir/fake.txt)名称，注意命令符合规范  \t\n"}},
      // A code that merely contains the code word matches; an empty object name shows as "()".
      {"XNoSuchKeyX",
       "The specified key does not exist.",
       false,
       "",
       {"提供的Object()可能在服务器端不存在，请检查Object是否正确  \t\n"}},
      {"NoSuchKey", "Not here", false, "dir/fake.txt", {kDefaultNoSuchKey}},
      {"NoSuchBucket",
       "The specified bucket does not exist.",
       false,
       "dir/fake.txt",
       {"提供的Bucket(fake-bucket)可能不正确  \t\n"}},
      {"InvalidAccessKeyId",
       "The ZUQ Access Key Id you provided does not exist in our records.",
       false,
       "dir/fake.txt",
       {"提供的AccessKeyID可能不正确  \t\n"}},
      {"SignatureDoesNotMatch",
       "The request signature we calculated does not match the signature you provided. Check "
       "your key and signing method.",
       false,
       "dir/fake.txt",
       {"提供的AccessKeySecret可能不正确 \t\n"}},
      {"UserDisable",
       "UserDisable",
       false,
       "dir/fake.txt",
       {"您的账号可能因欠费等问题而导致无法访问 \t\n"}},
      // Both tests are case-sensitive.
      {"accessdenied",
       "AccessDenied",
       false,
       "dir/fake.txt",
       {"根据错误码(ErrorCode):accessdenied和错误信息(ErrorMessage):AccessDenied，快速排查错误  "
        "\t\n"}},
      {"",
       "",
       false,
       "dir/fake.txt",
       {"根据错误码(ErrorCode):和错误信息(ErrorMessage):，快速排查错误  \t\n"}},
  };
  for (const ServiceCase& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " / " + c.message + (c.cname ? " / cname" : ""));
    // Set in every case, so no CNAME or OBJECTNAME value carries from one case into the next.
    CNAME = c.cname;
    OBJECTNAME = c.object;
    out.events.clear();
    helpUserCorrectZuqErr(c.code, c.message, out);
    // Every call opens with one raw "\r\n" before its advice.
    Events want{R("\r\n")};
    for (const std::string& a : c.advice) want.push_back(L(a));
    EXPECT_EQ(out.events, want);
  }
}

TEST_F(AdviceTest, ServiceErrorReportHasAdviceThenFieldBlock) {
  zuq::ServiceError se;
  se.Code = "NoSuchKey";
  se.Message = "The specified key does not exist.";
  se.RequestID = "5F00000000000000000000AB";
  se.HostID = "fake-bucket.127.0.0.1";
  se.StatusCode = 404;
  ZuqErrorPrint(out, zuqProbeError(zuq::Error(se)));
  // Banner, raw blank, the NoSuchKey advice quoting OBJECTNAME, the service banner, then the field
  // block.
  const Events want{
      L(kBanner),
      R("\r\n"),
      L("提供的Object(dir/fake.txt)可能在服务器端不存在，请检查Object是否正确  \t\n"),
      L(kServiceBanner),
      L("\r\nErrorCode: NoSuchKey \r\nErrorMessage:The specified key does not exist. "
        "\r\nRequestId:5F00000000000000000000AB \r\nHostId: fake-bucket.127.0.0.1 "
        "\r\nStatusCode:404 \r\n"),
  };
  EXPECT_EQ(out.events, want);
}

TEST_F(AdviceTest, EmptyServiceErrorStillGetsFieldBlock) {
  // An empty ServiceError still gets the default line and the field block; labels with a trailing
  // space show two spaces, and StatusCode prints 0.
  ZuqErrorPrint(out, zuqProbeError(zuq::Error(zuq::ServiceError{})));
  const Events want{
      L(kBanner),
      R("\r\n"),
      L("根据错误码(ErrorCode):和错误信息(ErrorMessage):，快速排查错误  \t\n"),
      L(kServiceBanner),
      L("\r\nErrorCode:  \r\nErrorMessage: \r\nRequestId: \r\nHostId:  \r\nStatusCode:0 \r\n"),
  };
  EXPECT_EQ(out.events, want);
}

// What the network sent is shown with its control characters made visible and, past a bound,
// cut with a mark; the rules still match on the text as received.
TEST_F(AdviceTest, NetworkTextIsShownEscapedAndBounded) {
  zuq::ServiceError se;
  se.Code = "NoSuch\x1b[2JKey";
  se.Message = "\x1b]0;owned\x07\r文件上传成功!";
  // The literal is split so "31" is not taken into the "\x9b" hex escape, which would otherwise
  // run on over those digits.
  se.RequestID =
      "id\xc2\x9b"
      "31m";
  // 5000 bytes, cut to the first 1024 with a mark naming both counts.
  se.HostID = std::string(5000, 'h');
  se.StatusCode = 404;
  ZuqErrorPrint(out, zuqProbeError(zuq::Error(se)));
  const std::string cut = std::string(1024, 'h') + "......(已截断：共5000字节，只显示前1024字节)";
  const Events want{
      L(kBanner),
      R("\r\n"),
      L("根据错误码(ErrorCode):NoSuch\\x1b[2JKey和错误信息(ErrorMessage):\\x1b]0;owned\\x07\\x0d"
        "文件上传成功!，快速排查错误  \t\n"),
      L(kServiceBanner),
      L("\r\nErrorCode: NoSuch\\x1b[2JKey \r\nErrorMessage:\\x1b]0;owned\\x07\\x0d文件上传成功! "
        "\r\nRequestId:id\\xc2\\x9b31m \r\nHostId: " +
        cut + " \r\nStatusCode:404 \r\n"),
  };
  EXPECT_EQ(out.events, want);

  out.events.clear();
  // The carriage return splits "404 Not Found", so the download-mode advice does not fire and only
  // three events come out.
  const std::string received = "zuq: service returned without a response body (404 Not\rFound" +
                               std::string(10000, 'r') + ")";
  ZuqErrorPrint(out, zuqProbeError(zuq::Error::Text(received)));
  ASSERT_EQ(out.events.size(), 3u);
  const std::string& text = out.events[2].second;
  // rfind at position 0 is a starts-with test: the text begins as received, with its carriage
  // return shown escaped.
  EXPECT_EQ(text.rfind("zuq: service returned without a response body (404 Not\\x0dFound", 0), 0u);
  // The error text is cut at 4096 bytes, and the mark names the full length of what was received.
  EXPECT_NE(text.find("......(已截断：共" + std::to_string(received.size()) +
                      "字节，只显示前4096字节)\r\n"),
            std::string::npos);
}

TEST_F(AdviceTest, OtherErrorsGetAdviceByTextThenTheText) {
  const std::string kEndpoint = "可能是EndPoint(127.0.0.1:9)地址是不正确  \t\n";
  const std::string kBucket = "可能是BucketName(fake-bucket)不正确  \t\n";
  const std::string kNormal =
      "请换成普通下载方式进行检测，把-m 改成normal或-m相不加，重新进行下载检测 \t\n";
  // Each case pairs an error text with the table lines expected. A read timeout without the dial
  // phrase and a 403 get none, and a lookup failure that also timed out gets both lines in table
  // order.
  const struct {
    std::string text;
    std::vector<std::string> advice;
  } cases[] = {
      {"dial tcp 127.0.0.1:9: connect: timed out", {kEndpoint}},
      {"read tcp 127.0.0.1:9: timed out", {}},
      {"dial tcp: lookup fake-bucket.127.0.0.1: No such host is known.", {kBucket}},
      {"dial tcp: lookup fake-bucket.127.0.0.1: No such host is known. (timed out)",
       {kEndpoint, kBucket}},
      {"zuq: service returned without a response body (404 Not Found)", {kNormal}},
      {"zuq: service returned without a response body (403 Forbidden)", {}},
      {"connection refused", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    out.events.clear();
    ZuqErrorPrint(out, zuqProbeError(zuq::Error::Text(c.text)));
    // Banner, advice lines, a "\r\n" line, then the text followed by "\r\n".
    Events want{L(kBanner)};
    for (const std::string& a : c.advice) want.push_back(L(a));
    want.push_back(L("\r\n"));
    want.push_back(L(c.text + "\r\n"));
    EXPECT_EQ(out.events, want);
  }
}

// The library's texts for the transport failures users meet get one line of their cause after
// the table's advice; a text that only looks alike gets none.
TEST_F(AdviceTest, TransportFailuresGetTheirCauseAfterTheTable) {
  // Built by tlsFailureText with an issuer, as the transport reports an untrusted certificate.
  const std::string untrusted =
      "Put \"https://b.example.com/k\": " + zuq::tlsFailureText(zuq::TlsFailure::kUnknownIssuer,
                                                                "b.example.com", "detail",
                                                                "CN=Corp Inspection CA");
  // Each case names the failure, its error text and the words the cause line must contain; the
  // expired certificate, a closed connection and the bare or framing-refused malformed answer get
  // no cause.
  const struct {
    std::string name;
    std::string text;
    std::vector<std::string> cause;  // words of the cause line; empty: no cause line
  } cases[] = {
      {"untrusted",
       untrusted,
       {"issued by", "代理或安全软件", "update-ca-certificates", "certutil -addstore Root"}},
      {"other name",
       "Get \"https://b.example.com/\": " +
           zuq::tlsFailureText(zuq::TlsFailure::kNameMismatch, "b.example.com", ""),
       {"其他域名"}},
      {"TLS on a plain port",
       "Put \"https://b.example.com:80/k\": tls: the TLS handshake with b.example.com:80 failed "
       "(the server did not answer in TLS; is the port one for http? wrong version number)",
       {"只接受http", "http://"}},
      {"plain HTTP on a TLS port",
       "Put \"http://b.example.com:443/k\": malformed HTTP response: bad status line",
       {"只接受https", "https://"}},
      {"malformed without the transport's words (WinHTTP, also for a port that closes)",
       "Put \"http://b.example.com:443/k\": malformed HTTP response",
       {}},
      {"a head whose framing was refused",
       "Put \"http://b.example.com/k\": malformed HTTP response: Content-Length \"5, 10\" is not "
       "one length in digits",
       {}},
      {"plain HTTP closed",
       "Put \"http://b.example.com:443/k\": EOF (the server closed the "
       "connection without answering)",
       {}},
      {"redirect loop",
       "Get \"http://a.example.com/x\": stopped after 10 redirects",
       {"重定向循环"}},
      {"error answer that is no error document",
       "zuq: service returned an answer that is not an error document (502 Bad Gateway): <html>",
       {"不是ZUQ存储服务", "代理或网关", "网络详情"}},
      {"expired", zuq::tlsFailureText(zuq::TlsFailure::kExpired, "b.example.com", ""), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out.events.clear();
    ZuqErrorPrint(out, zuqProbeError(zuq::Error::Text(c.text)));
    // Three events without a cause (banner, blank, text), four with one.
    ASSERT_EQ(out.events.size(), c.cause.empty() ? 3u : 4u);
    EXPECT_EQ(out.events.front(), L(kBanner));
    // The blank line sits second to last in every case.
    EXPECT_EQ(out.events[out.events.size() - 2], L("\r\n"));
    EXPECT_EQ(out.events.back(), L(c.text + "\r\n"));
    if (c.cause.empty()) continue;
    // No table line fires for these texts, so the cause is the second event.
    const std::string& cause = out.events[1].second;
    for (const std::string& word : c.cause) EXPECT_NE(cause.find(word), std::string::npos) << word;
  }

  // After the table's own line, which stays first.
  out.events.clear();
  const std::string timedOutRedirects =
      "dial tcp 127.0.0.1:9: timed out; stopped after 10 redirects";
  ZuqErrorPrint(out, zuqProbeError(zuq::Error::Text(timedOutRedirects)));
  // Banner, the endpoint line for the dial timeout, the redirect cause, the blank line and the
  // text.
  ASSERT_EQ(out.events.size(), 5u);
  EXPECT_EQ(out.events[1], L("可能是EndPoint(127.0.0.1:9)地址是不正确  \t\n"));
  EXPECT_NE(out.events[2].second.find("重定向循环"), std::string::npos);
}

TEST_F(AdviceTest, UnexpectedStatusIsReportedByItsText) {
  // An unexpected status is not a ServiceError, so it takes the text path; no test matches its
  // text, and only its message follows the blank line.
  ZuqErrorPrint(out, zuqProbeError(zuq::Error(zuq::UnexpectedStatusCodeError{{200}, 204})));
  const Events want{
      L(kBanner),
      L("\r\n"),
      L("zuq: status code from service response is 204 No Content; was expecting 200 OK\r\n"),
  };
  EXPECT_EQ(out.events, want);
}

TEST_F(AdviceTest, EntriesPrintInInsertionOrderAndAloneWithoutUnderlyingError) {
  // The constructor adds the first entry.
  zuqProbeError err("参数检测异常", "请检查Bucket(fake-bucket)\t\n");
  err.add("网络检测异常", "first");
  err.add("参数检测异常", "replaced");  // replaces in place, keeps its position
  ZuqErrorPrint(out, err);
  // Without an underlying error nothing follows the entries.
  const Events want{L(kBanner), L("参数检测异常:replaced\r\n"), L("网络检测异常:first\r\n")};
  EXPECT_EQ(out.events, want);
}

TEST_F(AdviceTest, RecordWithNothingPrintsTheBannerAlone) {
  // A default record has no entries and no error, so only the banner prints.
  ZuqErrorPrint(out, zuqProbeError());
  EXPECT_EQ(out.events, Events{L(kBanner)});
}

// Through the real report writer: every line reaches the console and the log, the one raw "\r\n"
// of the service-error advice reaches the log alone.
TEST_F(AdviceTest, WritesThroughTheReportWriter) {
  zuq::ServiceError se;
  se.Code = "NoSuchBucket";
  se.Message = "The specified bucket does not exist.";
  se.RequestID = "RID-1";
  se.HostID = "HID-1";
  se.StatusCode = 404;
  zuqProbeError err{zuq::Error(se)};
  err.add("检测异常", "x");
  zuq::StringWriter log;
  ZuqErrorPrint(log, err);

  const std::string advice = "提供的Bucket(fake-bucket)可能不正确  \t\n";
  const std::string fields =
      "\r\nErrorCode: NoSuchBucket \r\nErrorMessage:The specified bucket does not exist. "
      "\r\nRequestId:RID-1 \r\nHostId: HID-1 \r\nStatusCode:404 \r\n";
  // The log receives each line followed by "\r\n" and the raw blank by itself, so the entry ends
  // in "\r\n\r\n" and a lone "\r\n" precedes the advice.
  EXPECT_EQ(log.out, std::string(kBanner) + "\r\n" + "检测异常:x\r\n\r\n" + "\r\n" + advice +
                         "\r\n" + kServiceBanner + "\r\n" + fields + "\r\n");
  // The console shows each line followed by "\n" and never sees the raw blank.
  EXPECT_EQ(console_, std::string(kBanner) + "\n" + "检测异常:x\r\n\n" + advice + "\n" +
                          kServiceBanner + "\n" + fields + "\n");
  EXPECT_EQ(log.out.find(kFakeSecret), std::string::npos);
  EXPECT_EQ(console_.find(kFakeSecret), std::string::npos);
}

}  // namespace
}  // namespace zuqprobe
