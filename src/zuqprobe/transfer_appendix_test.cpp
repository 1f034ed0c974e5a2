#include "zuqprobe/transfer_appendix.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/probe_fixture.h"
#include "zuqprobe/encoding.h"

namespace {

using zuqprobe::RecordedGroup;
using Kind = zuqprobe::RecordedGroup::Kind;

// 2026-12-15 16:41:47 UTC.
constexpr int64_t kNoon = 1797352907;
constexpr char kNoonDate[] = "Tue, 15 Dec 2026 16:41:47 GMT";

std::chrono::system_clock::time_point at(double unixSeconds) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(unixSeconds)));
}

zuq::RequestFacts put(double totalMs = 25) {
  zuq::RequestFacts f;
  f.method = "PUT";
  f.host = "bucket.localhost:9000";
  f.path = "/obj.bin";
  f.statusCode = 200;
  f.remoteAddress = "127.0.0.1";
  f.remotePort = 9000;
  f.nameLookupMs = 1.5;
  f.connectMs = 2;
  f.tlsMs = -1;
  f.requestSentMs = 12;
  f.firstByteMs = 20;
  f.totalMs = totalMs;
  f.bytesSent = 1000;
  f.serverDate = kNoonDate;
  f.localTimeAtHead = at(kNoon + 0.5);
  return f;
}

RecordedGroup group(Kind kind, const std::string& title, std::vector<zuq::RequestFacts> requests,
                    std::chrono::nanoseconds measured = std::chrono::nanoseconds(-1)) {
  RecordedGroup g;
  g.kind = kind;
  g.title = title;
  g.requests = std::move(requests);
  g.measured = measured;
  return g;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(TransferAppendix, SinglePutLineThroughputAndClock) {
  const std::string text = zuqprobe::transferAppendixText(
      {group(Kind::kTransfer, "文件上传(normal)", {put()}, std::chrono::milliseconds(50))});
  const std::string want =
      "\r\n************************* \t 传输详情 \t *************************\r\n";
  ASSERT_EQ(text.substr(0, want.size()), want);
  // Phases on their own: lookup 1.5, connect 0.5, no TLS, sending 10, waiting 8, receiving 5.
  EXPECT_TRUE(has(text,
                  "\r\n【文件上传(normal)】\r\n"
                  "PUT bucket.localhost:9000 /obj.bin  状态：200  远端：127.0.0.1:9000  "
                  "DNS解析：1.50  TCP连接：0.50  TLS握手：无  发送请求：10.0  等待首字节：8.00  "
                  "接收响应：5.00  总计：25.0  发送字节：1000  接收字节：0  "
                  "服务端时间：Tue, 15 Dec 2026 16:41:47 GMT\r\n"
                  "吞吐量：1000 字节 / 50.0 毫秒 = 20000 字节/秒 (0.02 MiB/s)"
                  "(计时同上面报告的时间)\r\n"))
      << text;
  EXPECT_TRUE(has(text,
                  "\r\n【时钟】\r\n服务端时间(Date：Tue, 15 Dec 2026 16:41:47 GMT)"
                  "与收到它时的本机时钟相比：相差不到1秒\r\n"))
      << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST(TransferAppendix, NothingRecordedWritesNothing) {
  EXPECT_EQ(zuqprobe::transferAppendixText({}), "");
  EXPECT_EQ(zuqprobe::transferAppendixText({group(Kind::kNetworkCheck, "网络检测(HTTP)", {})}), "");
  zuq::StringWriter log;
  zuqprobe::writeTransferAppendix(log, nullptr);
  zuqprobe::TransferRecords empty;
  zuqprobe::writeTransferAppendix(log, &empty);
  EXPECT_EQ(log.out, "");
}

TEST(TransferAppendix, MultipartSummaryInsteadOfParts) {
  std::vector<zuq::RequestFacts> requests;
  zuq::RequestFacts init = put();
  init.bytesSent = 0;
  init.method = "POST";
  init.path = "/obj.bin?uploads";
  requests.push_back(init);
  // 20 parts whose totals are 1..20 ms (handed over out of order); only even parts report a
  // name lookup (2, 4, ..., 20 ms: median 11, 95th percentile and maximum 20).
  for (int i : {7, 1, 20, 13, 2, 19, 3, 18, 4, 17, 5, 16, 6, 15, 8, 14, 9, 12, 10, 11}) {
    zuq::RequestFacts f;
    f.method = "PUT";
    f.host = "bucket.localhost:9000";
    f.path = "/obj.bin?partNumber=" + std::to_string(i) + "&uploadId=U1";
    f.statusCode = i == 4 ? 503 : 200;
    f.totalMs = i;
    f.nameLookupMs = i % 2 == 0 ? i : -1;
    f.bytesSent = 100;
    requests.push_back(f);
  }
  const std::string text = zuqprobe::transferAppendixText(
      {group(Kind::kTransfer, "文件上传(multipart)", requests, std::chrono::seconds(1))});
  EXPECT_TRUE(has(text, "POST bucket.localhost:9000 /obj.bin?uploads  状态：200")) << text;
  EXPECT_TRUE(has(text, "分片上传请求：共 20 个(失败 1 个)  发送字节：2000  接收字节：0\r\n"))
      << text;
  // Nearest rank: the 95th percentile of 20 values is the 19th.
  EXPECT_TRUE(has(text, "  总计：10.5 / 19.0 / 20.0\r\n")) << text;
  EXPECT_TRUE(has(text, "  DNS解析：11.0 / 20.0 / 20.0\r\n")) << text;
  EXPECT_TRUE(has(text, "  TLS握手：无\r\n")) << text;
  EXPECT_TRUE(has(text, "  接收响应：无\r\n")) << text;  // no part reported a first byte
  // The five slowest, slowest first; no other part has a line of its own.
  size_t at = text.find("最慢的5个分片：\r\n");
  ASSERT_NE(at, std::string::npos) << text;
  size_t last = at;
  for (int n : {20, 19, 18, 17, 16}) {
    size_t p = text.find("partNumber=" + std::to_string(n) + "&", at);
    EXPECT_GT(p, last) << n;
    last = p;
  }
  EXPECT_FALSE(has(text, "partNumber=15&")) << text;
  EXPECT_TRUE(has(text, "吞吐量：2000 字节 / 1000 毫秒 = 2000 字节/秒")) << text;
}

TEST(TransferAppendix, MissingPhasesAndFailures) {
  zuq::RequestFacts refused;  // no answer at all
  refused.method = "GET";
  refused.host = "127.0.0.1:9";
  refused.path = "/";
  refused.error = "Get \"http://127.0.0.1:9/\": dial tcp 127.0.0.1:9: connect: refused";
  refused.totalMs = 0.25;
  zuq::RequestFacts reused = put();  // a connection used again: no lookup, connect or TLS
  reused.nameLookupMs = reused.connectMs = -1;
  reused.remoteAddress.clear();
  reused.serverDate.clear();
  const std::string text =
      zuqprobe::transferAppendixText({group(Kind::kNetworkCheck, "网络检测(HTTP)", {refused}),
                                      group(Kind::kTransfer, "文件上传(normal)", {reused})});
  EXPECT_TRUE(has(text,
                  "GET 127.0.0.1:9 /  错误：Get \"http://127.0.0.1:9/\": dial tcp 127.0.0.1:9: "
                  "connect: refused  远端：无  DNS解析：无  TCP连接：无  TLS握手：无  "
                  "发送请求：无  等待首字节：无  接收响应：无  总计：0.25  发送字节：0  "
                  "接收字节：0  服务端时间：无\r\n"))
      << text;
  // The first phase reported counts from the start of the request.
  EXPECT_TRUE(has(text,
                  "远端：无  DNS解析：无  TCP连接：无  TLS握手：无  发送请求：12.0  "
                  "等待首字节：8.00"))
      << text;
  EXPECT_TRUE(has(text, "吞吐量：无(传输没有成功完成)\r\n")) << text;
  EXPECT_TRUE(has(text, "没有收到带Date的应答，无法比较服务端与本机的时钟\r\n")) << text;
}

// The service refuses a signed request from a clock more than 15 minutes off; the HTTP check
// and a URL download sign nothing, so their Date only tells that the clock is off.
TEST(TransferAppendix, ClockSkewLineBeyondFifteenMinutes) {
  struct Case {
    double localOffset;  // seconds the local clock is ahead of the service
    std::string difference;
    bool off;  // more than 15 minutes
    Kind kind = Kind::kTransfer;
  } cases[] = {
      {20 * 60, "本机时钟快 1200 秒(20分0秒)", true},
      {-20 * 60, "本机时钟慢 1200 秒(20分0秒)", true},
      {5 * 60, "本机时钟快 300 秒(5分0秒)", false},
      {15 * 60, "本机时钟快 900 秒(15分0秒)", false},
      {15 * 60 + 2, "本机时钟快 902 秒(15分2秒)", true},
      {20 * 60, "本机时钟快 1200 秒(20分0秒)", true, Kind::kUrlTransfer},
      {-20 * 60, "本机时钟慢 1200 秒(20分0秒)", true, Kind::kNetworkCheck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.localOffset << " s, kind " << static_cast<int>(c.kind));
    zuq::RequestFacts f = put();
    f.statusCode = 403;
    f.localTimeAtHead = at(kNoon + 0.5 + c.localOffset);
    const std::string text = zuqprobe::transferAppendixText({group(c.kind, "阶段", {f})});
    EXPECT_TRUE(has(text, "与收到它时的本机时钟相比：" + c.difference + "\r\n")) << text;
    EXPECT_EQ(has(text, "RequestTimeTooSkewed"), c.off && c.kind == Kind::kTransfer) << text;
    EXPECT_EQ(has(text, "请把本机的日期、时间和时区调准，或开启自动时间同步"), c.off) << text;
  }
}

TEST(TransferAppendix, SecretsInUrlsMasked) {
  zuq::RequestFacts f = put();
  f.method = "GET";
  f.path = "/o.txt?Signature=SECRETSIG&Expires=9";
  f.error = "Get \"http://h/o.txt?Signature=SECRETSIG\": reset";
  const std::string text = zuqprobe::transferAppendixText({group(Kind::kTransfer, "URL下载", {f})});
  EXPECT_FALSE(has(text, "SECRETSIG")) << text;
  EXPECT_TRUE(has(text, "GET bucket.localhost:9000 /o.txt?Signature=xxxxx&Expires=9")) << text;
}

// What a server or a redirect put there keeps to its line and drives no terminal.
TEST(TransferAppendix, NetworkTextShownWithControlsVisible) {
  zuq::RequestFacts f = put();
  f.redirectHop = 1;
  f.path = "/moved\r\n【时钟】";
  f.serverDate = "Tue, 15 Dec 2026\x1b[2J";
  f.error = "reset\nforged line";
  const std::string text = zuqprobe::transferAppendixText({group(Kind::kTransfer, "URL下载", {f})});
  EXPECT_TRUE(has(text,
                  "(第1次重定向) PUT bucket.localhost:9000 /moved\\x0d\\x0a【时钟】  状态：200  "
                  "错误：reset\\x0aforged line  远端："))
      << text;
  EXPECT_TRUE(has(text, "服务端时间：Tue, 15 Dec 2026\\x1b[2J\r\n")) << text;
  // A Date that does not read as a time is said to be one, not taken for none.
  EXPECT_TRUE(has(text,
                  "【时钟】\r\n服务端返回的Date(Tue, 15 Dec 2026\\x1b[2J)无法解读为时间，"
                  "无法比较服务端与本机的时钟\r\n"))
      << text;
  EXPECT_FALSE(has(text, "\x1b")) << text;
}

class TransferAppendixLog : public zuqtest::ProbeTest {};

TEST_F(TransferAppendixLog, WrittenInTheLogsCodePage) {
  zuqprobe::TransferRecords records;
  records.beginGroup(Kind::kTransfer, "文件上传(normal)");
  records.requestDone(put());
  records.endGroup(std::chrono::milliseconds(50));
  zuq::StringWriter log;
  zuqprobe::writeTransferAppendix(zuqprobe::Run(log, "gbk"), &records);
  EXPECT_EQ(log.out,
            zuqprobe::changeStrEncode(zuqprobe::transferAppendixText(records.groups()), "gbk"));
  EXPECT_NE(log.out.find("\xB4\xAB\xCA\xE4\xCF\xEA\xC7\xE9"), std::string::npos);  // 传输详情
  EXPECT_EQ(console_, "");                                                         // the log only
}

// Only the requests inside a stage are kept, each in its stage, from several threads at once.
TEST(TransferRecords, KeepsRequestsOfStagesOnly) {
  zuqprobe::TransferRecords records;
  records.requestDone(put());  // before any stage: the test object put in place
  records.beginGroup(Kind::kNetworkCheck, "网络检测(HTTP)");
  records.requestDone(put());
  records.endGroup();
  records.requestDone(put());  // between stages
  records.beginGroup(Kind::kTransfer, "文件上传(multipart)");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) records.requestDone(put());
    });
  }
  for (std::thread& t : threads) t.join();
  records.endGroup(std::chrono::seconds(2));
  records.requestDone(put());  // the deletion after the transfer
  records.beginGroup(Kind::kTransfer, "empty");
  records.endGroup();

  std::vector<RecordedGroup> groups = records.groups();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].title, "网络检测(HTTP)");
  EXPECT_EQ(groups[0].requests.size(), 1u);
  EXPECT_EQ(groups[1].requests.size(), 800u);
  EXPECT_EQ(groups[1].measured, std::chrono::seconds(2));
}

}  // namespace
