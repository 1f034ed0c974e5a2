/*
 * Builds the log appendix that describes the HTTP exchanges recorded during a run. Each group with
 * requests gets a title and one line per request. In a transfer group, the part uploads are folded
 * into one summary: medians, 95th percentiles and maxima per phase, plus the five slowest parts.
 * Every group except network checks gets a throughput line. The appendix ends with a comparison of
 * the last readable server Date with the local clock. phasesOf turns the record's cumulative times
 * into per-phase times, and -1 stands for unknown everywhere, printed as kMissing.
 */
#include "zuqprobe/transfer_appendix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "zuq/address.h"
#include "zuq/http_date.h"
#include "zuq/shown_text.h"
#include "zuqprobe/report.h"

namespace zuqprobe {

namespace {

// Printed for any absent value; ms returns it for every negative time, so -1 never reaches the
// text.
constexpr char kMissing[] = "无";
constexpr char kPhaseNote[] =
    "说明：时间单位为毫秒，每个阶段只计该阶段本身(不累计前面的阶段)：DNS解析、TCP连接、"
    "TLS握手、发送请求(含请求体)、等待首字节(请求发完到响应的第一个字节)、"
    "接收响应(第一个字节到响应结束)；总计为整个请求。“无”表示该阶段没有发生或系统没有报告。";

// Text from the network or from a URL (a redirect's target, an error, the Date) keeps to its
// line and drives no terminal.
std::string shown(const std::string& s) {
  // Each field is escaped and cut on its own, so one request line may hold several cut fields.
  return zuq::ShownNetworkText(s, zuq::kShownErrorTextLimit);
}

// Precision falls as the value grows: 0.123 gives "0.12", 12.34 gives "12.3" and 123.4 gives
// "123".
std::string ms(double v) {
  if (v < 0) return kMissing;
  char buf[32];
  std::snprintf(buf, sizeof buf, v >= 100 ? "%.0f" : v >= 10 ? "%.1f" : "%.2f", v);
  return buf;
}

// The phases of an exchange: each one's own time, from the cumulative times of the record.
constexpr int kPhases = 7;
constexpr const char* kPhaseNames[kPhases] = {"DNS解析",    "TCP连接",  "TLS握手", "发送请求",
                                              "等待首字节", "接收响应", "总计"};

struct Phases {
  double v[kPhases];
};

// Example: DNS 5, connect 20, TLS -1, sent 60, first byte 100, total 150 give DNS 5, TCP 15, TLS
// -1, send 40, wait 40, receive 50 and total 150. A skipped phase leaves `before` at 20, so the
// next phase spans both.
Phases phasesOf(const zuq::RequestFacts& f) {
  const double cumulative[kPhases - 1] = {f.nameLookupMs,  f.connectMs,   f.tlsMs,
                                          f.requestSentMs, f.firstByteMs, f.totalMs};
  Phases p;
  double before = 0;  // the end of the last phase that happened
  for (int i = 0; i < kPhases - 1; ++i) {
    // Receiving needs an answer: without a first byte there was nothing to receive.
    if (cumulative[i] < 0 || (i == kPhases - 2 && f.firstByteMs < 0)) {
      p.v[i] = -1;
      continue;
    }
    // The max with 0 keeps a phase from going negative when a cumulative time is below an earlier
    // one, and `before` never moves back.
    p.v[i] = std::max(0.0, cumulative[i] - before);
    before = std::max(before, cumulative[i]);
  }
  // The total is the record's own totalMs, not a sum, and stays -1 when unknown.
  p.v[kPhases - 1] = f.totalMs;
  return p;
}

std::string remote(const zuq::RequestFacts& f) {
  if (f.remoteAddress.empty()) return kMissing;
  if (f.remotePort <= 0) return f.remoteAddress;
  return zuq::JoinHostPort(f.remoteAddress, std::to_string(f.remotePort));
}

std::string hostOf(const zuq::RequestFacts& f) {
  // rfind takes the last '@', so every '@' before it is dropped along with the user information.
  size_t at = f.host.rfind('@');  // user information never belongs in the Host line
  return at == std::string::npos ? f.host : f.host.substr(at + 1);
}

std::string requestLine(const zuq::RequestFacts& f) {
  std::string line;
  if (f.redirectHop > 0) line += "(第" + std::to_string(f.redirectHop) + "次重定向) ";
  // MaskSecrets runs on the raw path before escaping, so what it masks is the text as received.
  line += shown(f.method) + " " + shown(hostOf(f)) + " " + shown(zuq::MaskSecrets(f.path));
  if (f.statusCode > 0) line += "  状态：" + std::to_string(f.statusCode);
  if (!f.error.empty()) line += "  错误：" + shown(zuq::MaskSecrets(f.error));
  // Only when there is neither a status nor an error; a request with both prints both.
  if (f.statusCode <= 0 && f.error.empty()) line += "  状态：无应答";
  line += "  远端：" + remote(f);
  const Phases p = phasesOf(f);
  for (int i = 0; i < kPhases; ++i) line += std::string("  ") + kPhaseNames[i] + "：" + ms(p.v[i]);
  line += "  发送字节：" + std::to_string(f.bytesSent);
  line += "  接收字节：" + std::to_string(f.bytesReceived);
  line += "  服务端时间：" + (f.serverDate.empty() ? std::string(kMissing) : shown(f.serverDate));
  return line;
}

// Needs a sorted, non-empty vector; an even count averages the two middle values, so {1,3,5,7}
// gives 4.
double median(const std::vector<double>& sorted) {
  const size_t n = sorted.size();
  return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

// Nearest rank: 10 values give rank ceil(9.5)=10, the maximum; 30 values give rank 29, index 28.
double percentile95(const std::vector<double>& sorted) {
  size_t rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(sorted.size())));
  return sorted[std::max<size_t>(rank, 1) - 1];
}

void partSummary(const std::vector<const zuq::RequestFacts*>& parts, std::string& out) {
  int64_t sent = 0, received = 0;
  int failed = 0;
  for (const zuq::RequestFacts* f : parts) {
    sent += f->bytesSent;
    received += f->bytesReceived;
    // A part counts as failed on any error or any status outside 2xx, including a status of 0 when
    // no answer came.
    if (!f->error.empty() || f->statusCode < 200 || f->statusCode > 299) ++failed;
  }
  out += "分片上传请求：共 " + std::to_string(parts.size()) + " 个(失败 " + std::to_string(failed) +
         " 个)  发送字节：" + std::to_string(sent) + "  接收字节：" + std::to_string(received) +
         "\r\n";
  out += "各阶段用时(毫秒)：中位数 / 95百分位 / 最大值\r\n";
  for (int i = 0; i < kPhases; ++i) {
    // Each phase's figures cover only the parts where that phase is known; if no part knows it,
    // the line shows kMissing.
    std::vector<double> known;
    for (const zuq::RequestFacts* f : parts) {
      double v = phasesOf(*f).v[i];
      if (v >= 0) known.push_back(v);
    }
    out += std::string("  ") + kPhaseNames[i] + "：";
    if (known.empty()) {
      out += std::string(kMissing) + "\r\n";
      continue;
    }
    std::sort(known.begin(), known.end());
    out += ms(median(known)) + " / " + ms(percentile95(known)) + " / " + ms(known.back()) + "\r\n";
  }
  std::vector<const zuq::RequestFacts*> slowest = parts;
  // stable_sort keeps record order among equal totals; parts with an unknown total (-1) sort last.
  std::stable_sort(slowest.begin(), slowest.end(),
                   [](const zuq::RequestFacts* a, const zuq::RequestFacts* b) {
                     return a->totalMs > b->totalMs;
                   });
  if (slowest.size() > 5) slowest.resize(5);
  out += "最慢的" + std::to_string(slowest.size()) + "个分片：\r\n";
  for (const zuq::RequestFacts* f : slowest) out += "  " + requestLine(*f) + "\r\n";
}

void throughput(const RecordedGroup& g, std::string& out) {
  int64_t bytes = 0;
  // Every request of the group counts, part uploads and others alike, in both directions.
  for (const zuq::RequestFacts& f : g.requests) bytes += f.bytesSent + f.bytesReceived;
  out += "吞吐量：";
  // A negative measured duration marks a transfer that did not complete, so no rate is given.
  if (g.measured.count() < 0) {
    out += "无(传输没有成功完成)\r\n";
    return;
  }
  const double seconds = std::chrono::duration<double>(g.measured).count();
  char buf[160];
  if (seconds <= 0) {
    std::snprintf(buf, sizeof buf, "%lld 字节，用时过短无法计算", static_cast<long long>(bytes));
  } else {
    const double rate = static_cast<double>(bytes) / seconds;
    // Example: 2097152 bytes in 0.5 s give "500" ms, 4194304 bytes/s and 4.00 MiB/s.
    std::snprintf(buf, sizeof buf, "%lld 字节 / %s 毫秒 = %.0f 字节/秒 (%.2f MiB/s)",
                  static_cast<long long>(bytes), ms(seconds * 1000).c_str(), rate,
                  rate / (1024 * 1024));
  }
  out += buf;
  out += g.measuredNote.empty() ? "(计时同上面报告的时间)" : "(" + g.measuredNote + ")";
  out += "\r\n";
}

// Empty below a minute; 125 gives "(2分5秒)".
std::string minutesText(int64_t s) {
  if (s < 60) return "";
  return "(" + std::to_string(s / 60) + "分" + std::to_string(s % 60) + "秒)";
}

void clock(const std::vector<RecordedGroup>& groups, std::string& out) {
  // The last Date that reads as a time, and whether a signed request got it; the last that
  // does not.
  const zuq::RequestFacts* last = nullptr;
  const zuq::RequestFacts* unreadable = nullptr;
  bool signedRequest = false;
  int64_t date = 0;
  for (const RecordedGroup& g : groups) {
    for (const zuq::RequestFacts& f : g.requests) {
      // Requests without a local receive time (the default time_point) or without a Date are left
      // out of the comparison.
      if (f.localTimeAtHead == std::chrono::system_clock::time_point{} || f.serverDate.empty()) {
        continue;
      }
      const std::optional<std::chrono::system_clock::time_point> d =
          zuq::parseHttpDate(f.serverDate);
      if (!d) {
        unreadable = &f;
        continue;
      }
      last = &f;
      date = std::chrono::duration_cast<std::chrono::seconds>(d->time_since_epoch()).count();
      // Overwritten together with `last`, so it tells whether the group of the last readable Date
      // is a transfer.
      signedRequest = g.kind == RecordedGroup::Kind::kTransfer;
    }
  }
  out += "【时钟】\r\n";
  // An unreadable Date is reported only when no Date at all could be read.
  if (!last && unreadable) {
    out += "服务端返回的Date(" + shown(unreadable->serverDate) +
           ")无法解读为时间，无法比较服务端与本机的时钟\r\n";
    return;
  }
  if (!last) {
    out += "没有收到带Date的应答，无法比较服务端与本机的时钟\r\n";
    return;
  }
  // The Date names the second the service was in; its middle is the best guess of its clock.
  const double local =
      std::chrono::duration<double>(last->localTimeAtHead.time_since_epoch()).count();
  // Example: Date second 1000, local 1003.2 gives skew 1000.5 - 1003.2 = -2.7, rounded to 3
  // seconds, and the local clock is reported fast.
  const double skew = static_cast<double>(date) + 0.5 - local;
  // A skew within ±0.5 rounds to 0 and is shown as less than one second.
  const int64_t seconds = static_cast<int64_t>(std::llround(std::fabs(skew)));
  out += "服务端时间(Date：" + shown(last->serverDate) + ")与收到它时的本机时钟相比：";
  if (seconds == 0) {
    out += "相差不到1秒\r\n";
  } else {
    out += std::string(skew > 0 ? "本机时钟慢 " : "本机时钟快 ") + std::to_string(seconds) + " 秒" +
           minutesText(seconds) + "\r\n";
  }
  // A skew of up to kMaxClockSkewSeconds in either direction adds no advice.
  if (std::fabs(skew) <= kMaxClockSkewSeconds) return;
  // Only the storage service refuses a request for its clock, and only a signed one.
  if (signedRequest) {
    out +=
        "本机时钟与服务端相差超过15分钟：服务端拒绝这样的时钟发出的签名请求"
        "(RequestTimeTooSkewed)。请把本机的日期、时间和时区调准，或开启自动时间同步"
        "(Windows时间服务/NTP)，然后再试。\r\n";
  } else {
    out +=
        "本机时钟与服务端相差超过15分钟。请把本机的日期、时间和时区调准，或开启自动时间同步"
        "(Windows时间服务/NTP)。\r\n";
  }
}

}  // namespace

// Returns "" when every group is empty, so writeTransferAppendix writes nothing; all lines end in
// CRLF.
std::string transferAppendixText(const std::vector<RecordedGroup>& groups) {
  bool any = false;
  for (const RecordedGroup& g : groups) any = any || !g.requests.empty();
  if (!any) return "";
  std::string out = "\r\n";
  out += kTransferAppendixBanner;
  out += "\r\n";
  out += kPhaseNote;
  out += "\r\n";
  for (const RecordedGroup& g : groups) {
    if (g.requests.empty()) continue;
    out += "\r\n【" + g.title + "】\r\n";
    std::vector<const zuq::RequestFacts*> parts;
    for (const zuq::RequestFacts& f : g.requests) {
      // Only transfer groups fold part uploads into the summary; in any other group, each request
      // gets its own line.
      if (g.kind == RecordedGroup::Kind::kTransfer && isPartUpload(f)) {
        parts.push_back(&f);
      } else {
        out += requestLine(f) + "\r\n";
      }
    }
    if (!parts.empty()) partSummary(parts, out);
    // Network-check groups get no throughput line.
    if (g.kind != RecordedGroup::Kind::kNetworkCheck) throughput(g, out);
  }
  out += "\r\n";
  // The clock section spans all groups and always comes last.
  clock(groups, out);
  return out;
}

void writeTransferAppendix(const Run& run, const TransferRecords* records) {
  // With no records, nothing is written.
  if (!records) return;
  const std::string text = transferAppendixText(records->groups());
  if (!text.empty()) writeLog(run, text);
}

}  // namespace zuqprobe
