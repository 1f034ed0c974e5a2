/*
 * Tests the URL download probe in two layers: its pure helpers, against tables of cases, and its
 * path and transfer steps, inside the fixture's fresh temporary directory. Each table loop feeds
 * one case through a single call, and SCOPED_TRACE names the case that failed. The last test
 * points the URL global at a port that refuses connections. So urlDownLoad fails before it writes
 * a log line, creates a file or sets LOCALFILE.
 */
#include "zuqprobe/url_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/machine.h"
#include "support/probe_fixture.h"
#include "zuqprobe/encoding.h"
#include "zuqprobe/globals.h"
#include "zuqprobeinterface/logfile.h"

namespace {

namespace fs = std::filesystem;

// The pairs 199/200 and 399/400 pin the saved range to exactly 200 through 399. The cases 100 and
// 999 show that a final 1xx and a status no RFC defines both get the general advice.
TEST(UrlStatusAdviceTest, Saves2xxAnd3xxAndExplainsTheRest) {
  const std::string url = "http://b.localhost/k";
  const std::string other = "访问资源(" + url + ")出现异常，请根据状态码(";
  struct Case {
    int status;
    std::string advice;  // "" when the body is saved
  } cases[] = {
      {200, ""},
      {204, ""},
      {304, ""},
      {399, ""},
      {100, other + "100)，找出自己的URL是否正确 \r\n"},
      {199, other + "199)，找出自己的URL是否正确 \r\n"},
      {506, other + "506)，找出自己的URL是否正确 \r\n"},
      {599, other + "599)，找出自己的URL是否正确 \r\n"},
      {999, other + "999)，找出自己的URL是否正确 \r\n"},
      {400, other + "400)，找出自己的URL是否正确 \r\n"},
      {403, "可能是URL不正确,也可能没有请求读取资源(" + url + ")的权限 \r\n"},
      {404, "请确认请求的地址(" + url + ")是否正确，或者请求的资源不存在或已经被删除了 \r\n"},
      {500, other + "500)，找出自己的URL是否正确 \r\n"},
      {505, other + "505)，找出自己的URL是否正确 \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    std::optional<std::string> advice = zuqprobe::urlStatusAdvice(c.status, url);
    // Both checks are needed: value_or alone cannot tell an empty advice from no advice at all.
    EXPECT_EQ(advice.value_or(""), c.advice);
    EXPECT_EQ(advice.has_value(), !c.advice.empty());
  }
}

// "..a" counts as plain because only the exact names "." and ".." are refused. The NUL case is
// built with an explicit length of 3, since a C string would end at the NUL.
TEST(IsPlainFileNameTest, OnlyANameWithoutSeparatorOrDots) {
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"a.txt", true}, {"..a", true}, {"a b", true},
      {"", false},     {".", false},  {"..", false},
      {"a/b", false},  {"/", false},  {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zuqprobe::isPlainFileName(c.name), c.plain);
  }
}

// Each refused URL expects the text a GET would report, with the scheme as ParseURL returned it in
// lower case. For "//h.localhost/x" that scheme is empty.
TEST(FetchableUrlTest, OnlyHttpAndHttpsInAnyCase) {
  struct Case {
    std::string url;
    std::string err;  // "" when the URL is fetched
  } cases[] = {
      {"http://h.localhost/x", ""},
      {"HTTP://h.localhost:80/x", ""},
      {"hTTps://h.localhost/x", ""},
      // Without "//" the host reads as the scheme; the HTTP client would guess http for it.
      {"h.localhost:8080/obj",
       "Get \"h.localhost:8080/obj\": unsupported protocol scheme "
       "\"h.localhost\""},
      {"//h.localhost/x", "Get \"//h.localhost/x\": unsupported protocol scheme \"\""},
      {"ftp://h.localhost/x", "Get \"ftp://h.localhost/x\": unsupported protocol scheme \"ftp\""},
      {"file:///etc/passwd", "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // An accepted URL yields an Error whose message is empty, so "" marks success.
    EXPECT_EQ(zuqprobe::fetchableURL(c.url).message(), c.err);
  }
}

// Runs in a fresh temporary working directory with a UTF-8 log and the run globals reset.
class UrlDownloadTest : public zuqtest::ProbeTest {};

TEST_F(UrlDownloadTest, LocalPathFromTheUrlsFileName) {
  const std::string d = dir_.string();
  fs::create_directory(dir_ / "in");
  // This is the default name: kUrlDownloadPrefix followed by the 14-digit local time.
  const std::regex stamped("urlDownload[0-9]{14}");
  // The paths are written with "/", which separates on every system.
  struct Case {
    std::string fileName, to;
    std::string want;  // a trailing "*" stands for the default name
  } cases[] = {
      {"obj.bin", "", d + "/obj.bin"},
      {"obj.bin", d + "/in/", d + "/in/obj.bin"},
      {"obj.bin", d + "/in/mine.bin", d + "/in/mine.bin"},
      {"", "", d + "/*"},
      {"", d + "/in/", d + "/in/*"},
      // Names that would leave the save directory get the default name.
      {"..", d + "/in/", d + "/in/*"},
      {".", "", d + "/*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName + " | " + c.to);
    zuqprobe::LocalPathResult r =
        zuqprobe::zuqDownloadUrlNotNil("h.localhost", c.fileName, c.to, true);
    ASSERT_FALSE(r.err.has_value());
    // The trailing "*" of want is matched by the stamped pattern, since the time in the default
    // name cannot be known beforehand.
    zuqtest::expectSettledPath(r.localPath, c.want, stamped);
  }
  // Working out the local path must create nothing in the save directory, neither the named file
  // nor a default-named one.
  EXPECT_TRUE(fs::is_empty(dir_ / "in"));
}

TEST_F(UrlDownloadTest, LocalPathFailures) {
  const std::string urlAdvice = "URL的格式不正确，请输入真确的URL！";
  // The two pairs fail in different ways: the split failed (ok false) while a host is present, or
  // the split succeeded but gave an empty host. Both must yield the same single suggestion.
  for (auto [host, ok] : {std::pair<std::string, bool>{"h.localhost", false}, {"", true}}) {
    zuqprobe::LocalPathResult r = zuqprobe::zuqDownloadUrlNotNil(host, "a", "", ok);
    ASSERT_TRUE(r.err.has_value());
    ASSERT_EQ(r.err->Suggestion.size(), 1u);
    EXPECT_EQ(r.err->Suggestion[0].first, "参数检测异常");
    EXPECT_EQ(r.err->Suggestion[0].second, urlAdvice);
  }
  // The save path's own failures come through unchanged.
  zuqprobe::LocalPathResult r =
      zuqprobe::zuqDownloadUrlNotNil("h.localhost", "a", (dir_ / "nope" / "x").string(), true);
  ASSERT_TRUE(r.err.has_value());
  EXPECT_EQ(r.err->Suggestion.at(0).first, "路径不存在");
}

// Nothing listens on port 1 of the loopback address, so httpGet fails and the error is built by
// the noAnswer lambda.
TEST_F(UrlDownloadTest, NoAnswerIsReportedWithTheUrlAndNothingIsSaved) {
  zuqprobe::URL = "http://127.0.0.1:1/obj.bin";  // nothing listens on port 1
  zuqprobeinterface::LogFile seam;
  zuq::StringWriter log;
  const std::string local = (dir_ / "obj.bin").string();
  zuqprobe::ProbeResult r = zuqprobe::urlDownLoad(seam, zuqprobe::URL, local, log);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->Suggestion.size(), 1u);
  EXPECT_EQ(r->Suggestion[0].first, "文件下载异常");
  const std::string prefix =
      "请求的URL(http://127.0.0.1:1/obj.bin)地址格式不正确\r\n 服务器返回的错误是：";
  // The headline quotes the URL global, not the url argument; setting the global above makes the
  // two the same.
  EXPECT_EQ(r->Suggestion[0].second.substr(0, prefix.size()), prefix);
  // The transport text follows the headline and is cut to kShownErrorTextLimit, so only its
  // presence is checked.
  EXPECT_NE(r->Suggestion[0].second.find(zuqtest::refusedConnectionText()), std::string::npos)
      << r->Suggestion[0].second;
  EXPECT_TRUE(r->ZuqError.ok());
  // The log stays empty because the GET fails before logResponseHead runs.
  EXPECT_EQ(log.out, "");
  // DownloadFile::create is never reached, so no file exists and LOCALFILE keeps its reset value.
  EXPECT_FALSE(fs::exists(local));
  EXPECT_EQ(zuqprobe::LOCALFILE, "");
}

}  // namespace
