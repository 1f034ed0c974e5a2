// Network checks where only a POSIX system can show them: the system's own ping, and command
// output that is not UTF-8 (the Windows stand-ins take their output from the environment, which
// holds UTF-16 text only).
#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/machine.h"
#include "zuqprobe/network.h"

namespace {

TEST(NetworkPosix, CommandOutputThatIsNotUtf8IsLoggedAsReceived) {
  // In a GBK log a conversion would turn these bytes into 0x1A.
  zuqtest::ScopedEnv env;
  env.set("PATH", zuqtest::fakesDir());
  const std::string output = "\xD6\xD0\xCE\xC4 reply\r\nline two\n\ttail";
  env.set("ZUQ_FAKE_PING_OUTPUT", output);
  zuq::StringWriter log;
  zuqprobe::CommandRun run = zuqprobe::executeCommand({log, "gbk"}, "ping", {"example.com"});
  EXPECT_FALSE(run.err.has_value());
  EXPECT_EQ(log.out,
            "\r\n************************* \tping\t *************************\r\n"
            "Command => ping  -c 4 example.com\r\n" +
                output + "\r\n");
}

// The system's own ping against this machine, where the machine lets it run.
TEST(RealPing, LoopbackAnswersAndIsLogged) {
  platform::CommandResult probe = platform::runCommand("ping", {"-c", "1", "127.0.0.1"}, false);
  if (!probe.started || probe.exitStatus != 0) {
    GTEST_SKIP() << "this machine cannot ping 127.0.0.1 (" << probe.errorText
                 << "); no ping on PATH, or no permission for ICMP sockets";
  }
  zuq::StringWriter log;
  zuqprobe::CommandRun run = zuqprobe::executeCommand(log, "ping", {"127.0.0.1"});
  EXPECT_FALSE(run.err.has_value());
  const std::string head =
      "\r\n************************* \tping\t *************************\r\n"
      "Command => ping  -c 4 127.0.0.1\r\n";
  ASSERT_EQ(log.out.substr(0, head.size()), head);
  EXPECT_NE(log.out.find("127.0.0.1", head.size()), std::string::npos) << log.out;
  EXPECT_EQ(log.out.substr(log.out.size() - 2), "\r\n");
}

}  // namespace
