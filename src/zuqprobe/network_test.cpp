#include "zuqprobe/network.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/console.h"
#include "support/loopback.h"
#include "support/machine.h"
#include "support/probe_fixture.h"
#include "support/scratch.h"
#include "zuqprobe/encoding.h"
#include "zuqprobe/globals.h"
#include "zuqprobeinterface/logfile.h"

namespace {

namespace fs = std::filesystem;
using zuqprobe::kNetCheckTitle;
using zuqtest::pingCall;
using zuqtest::routeTracer;
using zuqtest::ScopedEnv;

// The "Command => " line of a stand-in call: two spaces between the command and its arguments.
std::string commandLine(const std::string& call) {
  std::string line = call;
  line.insert(line.find(' '), " ");
  return "Command => " + line + "\r\n";
}

// The variable that sets `what` of the stand-in `command`, e.g. ZUQ_FAKE_PING_FAIL_HOST.
std::string fakeVar(const std::string& command, const std::string& what) {
  std::string name = "ZUQ_FAKE_" + command + "_" + what;
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

const char kCheckAdvice[] =
    "可能是网络存在异常，请检查网络状况,也有可能是您的网络无法访问公网,您可以通过设置-a(--addr)"
    "参数，提供一个可以访问的域名，以便检测网络环境是否正常。";
const char kTracertAdvice[] = "可能没有安装tracert，也有可能是网络连接异常以及数据传输的效率过低!";
const char kNslookupAdvice[] = "可能是没有安装nslookup，也有可能是DNS存在异常!";

// The stand-in commands first on PATH, recording their calls; a UTF-8 log; console output
// collected so that a test can tell that nothing was printed.
class NetworkTest : public zuqtest::ProbeTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProbeTest::SetUp());
    path_.emplace("PATH",
                  zuqtest::pathWith(zuqtest::fakesDir(), zuqtest::getEnv("PATH").value_or("")));
    calls_.emplace("ZUQ_FAKE_CALLS", (dir_ / "calls").string());
  }
  void TearDown() override {
    EXPECT_EQ(console_, "") << "network checks print nothing";
    calls_.reset();
    path_.reset();
    ProbeTest::TearDown();
  }

  // The stand-ins' calls so far, one line each: command and arguments joined by spaces.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    std::ifstream in(dir_ / "calls");
    for (std::string line; std::getline(in, line);) {
      for (char& c : line) c = c == '\t' ? ' ' : c;
      out.push_back(line);
    }
    return out;
  }

  std::optional<ScopedEnv> path_, calls_;
  zuq::StringWriter log_;
};

std::string adviceOf(const zuqprobe::zuqProbeError& err) {
  EXPECT_LE(err.Suggestion.size(), 1u);
  for (const auto& [title, advice] : err.Suggestion) {
    EXPECT_EQ(title, kNetCheckTitle);
    return advice;
  }
  return "<none>";
}

TEST_F(NetworkTest, AllFourCommandsInOrderWithThisSystemsArguments) {
  zuqprobe::ProbeResult err = zuqprobe::NetPingProcess("bucket.example.com", "check.example", log_);
  EXPECT_FALSE(err.has_value());
  const std::string tracer = routeTracer() + " bucket.example.com";
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         pingCall("check.example"),
                         pingCall("bucket.example.com"),
                         tracer,
                         "nslookup bucket.example.com",
                     }));
  // Each command is recorded under its banner with the command line actually run.
  for (std::string line : {commandLine(pingCall("check.example")),
                           "\r\n************************* \t" + routeTracer() +
                               "\t *************************\r\n" + commandLine(tracer),
                           commandLine("nslookup bucket.example.com") + "nslookup stand-in: "}) {
    EXPECT_NE(log_.out.find(line), std::string::npos) << line << "\nin:\n" << log_.out;
  }
}

TEST_F(NetworkTest, StopsAtFirstFailureWithThatStepsAdvice) {
  struct Case {
    std::string failVar;  // stand-in told to fail for its host
    const char* failHost;
    std::string url, endpoint;
    size_t callsMade;
    std::string advice;
  } cases[] = {
      {fakeVar("ping", "FAIL_HOST"), "check.example", "http://u.example/f", "http://e.example", 1,
       kCheckAdvice},
      {fakeVar("ping", "FAIL_HOST"), "target.example", "http://u.example/f", "", 2,
       "可能是输入错误的--from(http://u.example/f)地址,检查网络状况是否正常,也有可能是网络不通，"},
      // Both given: the endpoint's advice replaces the URL's.
      {fakeVar("ping", "FAIL_HOST"), "target.example", "http://u.example/f", "http://e.example", 2,
       "可能是输入错误的-p(http://e.example)地址，或者检查网络状况是否正常,也有可能是网络不通，"},
      {fakeVar("ping", "FAIL_HOST"), "target.example", "", "", 2, "<none>"},
      {fakeVar(routeTracer(), "FAIL_HOST"), "target.example", "", "e", 3, kTracertAdvice},
      {fakeVar("nslookup", "FAIL_HOST"), "target.example", "", "e", 4, kNslookupAdvice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failVar + " url=" + c.url + " endpoint=" + c.endpoint);
    fs::remove(dir_ / "calls");
    log_.out.clear();
    ScopedEnv fail(c.failVar, c.failHost);
    zuqprobe::URL = c.url;
    zuqprobe::ENDPOINT = c.endpoint;
    zuqprobe::ProbeResult err = zuqprobe::NetPingProcess("target.example", "check.example", log_);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(calls().size(), c.callsMade);
    EXPECT_EQ(adviceOf(*err), c.advice);
    // The command ran and failed: the advice alone explains it.
    EXPECT_TRUE(err->ZuqError.ok()) << err->ZuqError.message();
    EXPECT_NE(log_.out.find("\r\n\r\n命令执行发生异常 => exit status 1\r\n"), std::string::npos)
        << log_.out;
  }
}

TEST_F(NetworkTest, MissingRouteTracerKeepsItsStartError) {
  // Only ping and nslookup are on PATH.
  fs::path bin = dir_ / "bin";
  fs::create_directory(bin);
  zuqtest::installFake(bin, "ping");
  zuqtest::installFake(bin, "nslookup");
  ScopedEnv path("PATH", bin.string());

  zuqprobe::ENDPOINT = "http://e.example";
  zuqprobe::ProbeResult err = zuqprobe::NetPingProcess("target.example", "check.example", log_);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(calls(),
            (std::vector<std::string>{pingCall("check.example"), pingCall("target.example")}));
  EXPECT_EQ(adviceOf(*err), kTracertAdvice);
  ASSERT_FALSE(err->ZuqError.ok());
  const std::string why = err->ZuqError.message();
  EXPECT_NE(why.find(routeTracer()), std::string::npos) << why;
  EXPECT_NE(log_.out.find(commandLine(routeTracer() + " target.example") +
                          "\r\n命令执行发生异常 => " + why + "\r\n"),
            std::string::npos)
      << log_.out;
  EXPECT_EQ(log_.out.find("nslookup"), std::string::npos) << "nslookup must not run";
}

TEST_F(NetworkTest, SuccessfulCommandLogsItsOutputUnconverted) {
  // GBK log: the tool's own text would be converted, the command's bytes must not be (a
  // conversion would turn these UTF-8 characters into GBK bytes).
  const std::string output = "中文 reply\r\nline two\n\ttail";
  ScopedEnv out("ZUQ_FAKE_PING_OUTPUT", output);
  ScopedEnv noise("ZUQ_FAKE_PING_STDERR", "stderr noise\n");
  zuqprobe::CommandRun run = zuqprobe::executeCommand({log_, "gbk"}, "ping", {"example.com"});
  EXPECT_FALSE(run.err.has_value());
  EXPECT_EQ(log_.out, "\r\n************************* \tping\t *************************\r\n" +
                          commandLine(pingCall("example.com")) + output + "\r\n");
}

TEST_F(NetworkTest, FailedCommandLogsTheReasonNotItsOutput) {
  ScopedEnv out("ZUQ_FAKE_NSLOOKUP_OUTPUT", "partial answer\n");
  ScopedEnv status("ZUQ_FAKE_NSLOOKUP_STATUS", "3");
  zuqprobe::CommandRun run = zuqprobe::executeCommand(log_, "nslookup", {"example.com"});
  ASSERT_TRUE(run.err.has_value());
  EXPECT_TRUE(run.ran);
  EXPECT_TRUE(run.err->Suggestion.empty());
  EXPECT_EQ(run.err->ZuqError.message(), "exit status 3");
  EXPECT_EQ(log_.out,
            "\r\n************************* \tnslookup\t *************************\r\n"
            "Command => nslookup  example.com\r\n"
            "\r\n命令执行发生异常 => exit status 3\r\n");
}

TEST_F(NetworkTest, CommandsGetTheHostWithoutPort) {
  EXPECT_FALSE(zuqprobe::NetPingProcess("bucket.localhost:8080", "[::1]:9000", log_).has_value());
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         pingCall("::1"),
                         pingCall("bucket.localhost"),
                         routeTracer() + " bucket.localhost",
                         "nslookup bucket.localhost",
                     }));

  struct Case {
    std::string in, out;
  } cases[] = {
      {"example.com:8080", "example.com"},
      {"example.com:", "example.com"},
      {"[::1]:80", "::1"},
      {"[fe80::1%eth0]", "fe80::1%eth0"},
      {"example.com", "example.com"},
      {"fe80::1", "fe80::1"},  // no brackets: the colons belong to the address
      {"example.com:http", "example.com:http"},
      {" example.com ", " example.com "},
  };
  for (const Case& c : cases) EXPECT_EQ(zuqprobe::commandHost(c.in), c.out) << c.in;
}

TEST_F(NetworkTest, HostThatLooksLikeAnOptionIsNeverPassed) {
  struct Case {
    std::string target, check;
    size_t callsMade;
    std::string advice;
  } cases[] = {
      {"example.com", "-fhello", 0, kCheckAdvice},
      {"--help", "check.example", 1,
       "可能是输入错误的-p(x)地址，或者检查网络状况是否正常,也有可能是网络不通，"},
      {"[-oProxy]:80", "check.example", 1,
       "可能是输入错误的-p(x)地址，或者检查网络状况是否正常,也有可能是网络不通，"},
  };
  zuqprobe::ENDPOINT = "x";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " / " + c.check);
    fs::remove(dir_ / "calls");
    log_.out.clear();
    zuqprobe::ProbeResult err = zuqprobe::NetPingProcess(c.target, c.check, log_);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(calls().size(), c.callsMade);
    EXPECT_EQ(adviceOf(*err), c.advice);
    // Like a command that could not start, the reason stays with the record and in the log.
    ASSERT_FALSE(err->ZuqError.ok());
    EXPECT_NE(err->ZuqError.message().find("would be read as an option"), std::string::npos)
        << err->ZuqError.message();
    EXPECT_NE(log_.out.find("命令执行发生异常 => " + err->ZuqError.message() + "\r\n"),
              std::string::npos)
        << log_.out;
  }
}

TEST_F(NetworkTest, HostOfEndpointAndOfCheckAddress) {
  struct Case {
    std::string in, host;
  } endpoints[] = {
      {"http://bucket.example.com:8080", "bucket.example.com:8080"},
      {"  https://example.com/path \t", "example.com"},
      {"http://[::1]:9000", "[::1]:9000"},
      {" example.com ", " example.com "},  // no host part: returned as passed in
  };
  for (const Case& c : endpoints) {
    zuqprobe::HostResult r = zuqprobe::ProcessPingEndPoint(c.in);
    EXPECT_FALSE(r.err.has_value()) << c.in;
    EXPECT_EQ(r.host, c.host) << c.in;
  }
  zuqprobe::HostResult bad = zuqprobe::ProcessPingEndPoint("http://[::1");
  EXPECT_EQ(bad.host, "");
  ASSERT_TRUE(bad.err.has_value());
  EXPECT_TRUE(bad.err->Suggestion.empty());
  EXPECT_FALSE(bad.err->ZuqError.ok());

  Case addresses[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"www.example.com", "www.example.com"},
      {"http://check.example:81/x", "check.example:81"},
  };
  for (const Case& c : addresses) {
    zuqprobe::HostResult r = zuqprobe::splitNet(c.in);
    EXPECT_FALSE(r.err.has_value()) << c.in;
    EXPECT_EQ(r.host, c.host) << c.in;
  }
  bad = zuqprobe::splitNet("http://[::1");
  EXPECT_EQ(bad.host, "");
  ASSERT_TRUE(bad.err.has_value());
  EXPECT_TRUE(bad.err->ZuqError.ok());
  ASSERT_EQ(bad.err->Suggestion.size(), 1u);
  EXPECT_EQ(bad.err->Suggestion[0].first, "-a或--addr参数输入错误");
  EXPECT_EQ(bad.err->Suggestion[0].second,
            "-a或--addr(http://[::1)不符合http域名规范，请输入正确的网络检测地址");
}

TEST(SplitURL, HostAndFileName) {
  struct Case {
    std::string url, host, fileName;
  } cases[] = {
      {"http://dl.example.com:8080/dir/file.tar.gz?sig=a/b#frag", "dl.example.com:8080",
       "file.tar.gz"},
      {"https://dl.example.com/dir/", "dl.example.com", ""},
      {"https://dl.example.com", "dl.example.com", ""},
      {"http://dl.example.com/a%20b%2Fc", "dl.example.com", "c"},  // the decoded path
      {"dir/file.txt", "dir/file.txt", "file.txt"},                // no host part
  };
  zuqprobeinterface::LogFile fs;
  zuq::StringWriter log;
  for (const Case& c : cases) {
    zuqprobe::SplitURLResult r = zuqprobe::splitURL(fs, c.url, log);
    EXPECT_TRUE(r.ok) << c.url;
    EXPECT_EQ(r.host, c.host) << c.url;
    EXPECT_EQ(r.fileName, c.fileName) << c.url;
  }
  zuqprobe::SplitURLResult bad = zuqprobe::splitURL(fs, "http://[::1/x", log);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.host, "");
  EXPECT_EQ(bad.fileName, "");
  EXPECT_EQ(log.out, "");
}

zuqtest::CannedAnswer answer(const std::string& statusLine, const std::string& headers) {
  return {"HTTP/1.1 " + statusLine + "\r\n" + headers +
              "Content-Length: 2\r\nConnection: close\r\n\r\nok",
          "",
          0,
          {}};
}

TEST(CurlCommand, PassesOnlyWhenServerHeaderReadsTheService) {
  struct Case {
    std::string name;
    zuqtest::CannedAnswer rootAnswer;
    bool passes;
  } cases[] = {
      {"service, any status", answer("503 Service Unavailable", "Server: VexmorZUQ\r\n"), true},
      {"values joined in order", answer("200 OK", "server: Vexmor\r\nSERVER: ZUQ\r\n"), true},
      {"redirect followed", answer("302 Found", "Location: /next\r\n"), true},
      {"no Server header", answer("200 OK", ""), false},
      {"other server", answer("200 OK", "Server: nginx\r\n"), false},
      {"not exactly", answer("200 OK", "Server: VexmorZUQ/2\r\n"), false},
      {"joined the other way", answer("200 OK", "Server: ZUQ\r\nServer: Vexmor\r\n"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zuqtest::CannedServer server(
        {{"/", c.rootAnswer}, {"/next", answer("200 OK", "Server: VexmorZUQ\r\n")}});
    zuqprobe::ProbeResult err = zuqprobe::curlCommand(server.hostPort());
    if (c.passes) {
      EXPECT_FALSE(err.has_value());
    } else {
      ASSERT_TRUE(err.has_value());
      EXPECT_TRUE(err->ZuqError.ok()) << err->ZuqError.message();
      EXPECT_EQ(err->Suggestion,
                (std::vector<std::pair<std::string, std::string>>{{kNetCheckTitle, ""}}));
    }
    // A plain GET of the root, with the host's port kept.
    std::vector<std::string> requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].rfind("GET / HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("\r\nHost: " + server.hostPort() + "\r\n"), std::string::npos)
        << requests[0];
  }
}

TEST(CurlCommand, TransportFailureKeepsTheErrorWithoutAdvice) {
  // A port that was just free: nothing listens there.
  zuqprobe::ProbeResult err =
      zuqprobe::curlCommand("127.0.0.1:" + std::to_string(zuqtest::refusedLoopbackPort()));
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->Suggestion.empty());
  EXPECT_FALSE(err->ZuqError.ok());
}

// The HTTP check and the download by URL must each end on their own when a host takes the
// connection and then stays silent; the e2e runs that wait for these limits take minutes.
TEST(PlainGetLimits, AreTheClientsDefaults) {
  using std::chrono::seconds;
  const zuq::TransportLimits limits = zuqprobe::plainGetLimits();
  EXPECT_EQ(limits.connect, seconds(30));
  EXPECT_EQ(limits.header, seconds(60));
  EXPECT_EQ(limits.readWrite, seconds(60));
  EXPECT_EQ(limits.longWait, seconds(300));  // the head waits for the shorter of the two
}

}  // namespace

namespace {

// A host that answers as something else is named by its status and Server header, in the log
// and in the entry that follows the callers' advice.
TEST(HttpCheck, NamesAHostThatIsNotTheService) {
  const struct {
    std::string name;
    zuqtest::CannedAnswer rootAnswer;
    std::string answeredBy;  // empty: the check passes
  } cases[] = {
      {"web server", answer("400 Bad Request", "Server: nginx/1.25.3\r\n"),
       "400 Bad Request, Server: nginx/1.25.3"},
      {"no Server header", answer("200 OK", ""), "200 OK, no Server header"},
      {"the service", answer("403 Forbidden", "Server: VexmorZUQ\r\n"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zuqtest::CannedServer server({{"/", c.rootAnswer}});
    zuq::StringWriter log;
    zuqprobe::HttpCheck check = zuqprobe::httpCheck("http", server.hostPort(), log);
    EXPECT_EQ(check.answeredBy, c.answeredBy);
    if (c.answeredBy.empty()) {
      EXPECT_FALSE(check.err.has_value());
      EXPECT_EQ(log.out, "");
      continue;
    }
    ASSERT_TRUE(check.err.has_value());
    EXPECT_EQ(check.err->Suggestion,
              (std::vector<std::pair<std::string, std::string>>{{kNetCheckTitle, ""}}));
    EXPECT_NE(log.out.find("http://" + server.hostPort()), std::string::npos) << log.out;
    EXPECT_NE(log.out.find(c.answeredBy), std::string::npos) << log.out;
    check.err->add("网络检测(HTTP)异常", "caller's advice");
    zuqprobe::addAnsweredByAdvice(*check.err, check);
    ASSERT_EQ(check.err->Suggestion.size(), 3u);
    EXPECT_EQ(check.err->Suggestion[1].first, "网络检测(HTTP)异常");
    EXPECT_NE(check.err->Suggestion[2].second.find(c.answeredBy), std::string::npos);
  }
}

// The requests of a download by object name go to the endpoint itself for an IP address or a
// custom domain, and to the bucket's host only otherwise.
TEST(BucketRequestHost, FollowsTheLibrarysUrlForms) {
  const struct {
    std::string endpoint, endpointHost;
    bool cname;
    std::string host;
  } cases[] = {
      {"http://127.0.0.1:9000", "127.0.0.1:9000", false, "127.0.0.1:9000"},
      {"https://[::1]:9000", "[::1]:9000", false, "[::1]:9000"},
      {"10.0.0.5", "10.0.0.5", false, "10.0.0.5"},
      {"http://127.0.0.1:9000", "127.0.0.1:9000", true, "127.0.0.1:9000"},
      {"https://files.example.com", "files.example.com", true, "files.example.com"},
      {"https://zuq.example.com:8443", "zuq.example.com:8443", false, "b1.zuq.example.com:8443"},
      {"zuq.example.com", "zuq.example.com", false, "b1.zuq.example.com"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zuqprobe::bucketRequestHost("b1", c.endpoint, c.endpointHost, c.cname), c.host)
        << c.endpoint << " cname=" << c.cname;
  }
}

}  // namespace
