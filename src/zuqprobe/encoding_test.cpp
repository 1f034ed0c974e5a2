/*
 * Tests winChangeStrEncode against a fake chcp placed first on PATH, which prints and exits as the
 * environment variables tell it. Also checks that changeStrEncode converts only for "gbk".
 */
#include "zuqprobe/encoding.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/machine.h"

namespace {

using zuqtest::ScopedEnv;

// The stand-in chcp ahead of everything else on PATH.
std::string fakesFirst() {
  // Putting the fakes directory first makes "chcp" resolve to the fake before any real command.
  return zuqtest::pathWith(zuqtest::fakesDir(), zuqtest::getEnv("PATH").value_or(""));
}

TEST(WinChangeStrEncode, AnswersOfTheCodePageCommand) {
  struct Case {
    std::optional<std::string> output;
    std::optional<std::string> status;
    std::string want;
  } cases[] = {
      {"Active code page: 936\r\n", std::nullopt, "gbk"},
      {"活动代码页: 936\r\n", "0", "gbk"},
      {"Active code page: 65001\r\n", std::nullopt, "utf-8"},
      {"Active code page: 65936\r\n", std::nullopt, "gbk"},  // 936 inside a longer number
      {"Active code page: 437\r\n", std::nullopt, "utf-8"},
      {"", std::nullopt, "utf-8"},
      {"Active code page: 65001\r\n", "1", "gbk"},  // a failing command means GBK
      {"Active code page: 936\r\n", "2", "gbk"},
  };
  // Each case sets the fake's output and exit status, so both rules can be checked: a failing
  // status means GBK, and "936" anywhere in the output means GBK.
  for (const Case& c : cases) {
    ScopedEnv env;
    env.set("PATH", fakesFirst());
    env.set("ZUQ_FAKE_CHCP_OUTPUT", c.output);
    env.set("ZUQ_FAKE_CHCP_STATUS", c.status);
    EXPECT_EQ(zuqprobe::winChangeStrEncode("chcp"), c.want)
        << c.output.value_or("") << " status " << c.status.value_or("0");
  }
}

// "936" on standard error is ignored; only standard output is searched.
TEST(WinChangeStrEncode, OnlyStandardOutputCounts) {
  ScopedEnv env;
  env.set("PATH", fakesFirst());
  env.set("ZUQ_FAKE_CHCP_OUTPUT", "Active code page: 65001\r\n");
  env.set("ZUQ_FAKE_CHCP_STDERR", "936");
  EXPECT_EQ(zuqprobe::winChangeStrEncode("chcp"), "utf-8");
}

// A PATH with no chcp means the command cannot start, which yields "gbk".
TEST(WinChangeStrEncode, MissingCommandMeansGbk) {
  ScopedEnv env;
  env.set("PATH", "/nonexistent-zuq-dir");
  EXPECT_EQ(zuqprobe::winChangeStrEncode("chcp"), "gbk");
}

// The third input contains a four-byte UTF-8 character, which checks the replacement described in
// encoding.h. With "utf-8", every input comes back unchanged.
TEST(ChangeStrEncode, BothModes) {
  struct Case {
    std::string in, gbk;
  } cases[] = {
      {"中", "\xD6\xD0"},
      {"Operating System:linux_amd64\r\n", "Operating System:linux_amd64\r\n"},
      {"文件\xF0\x9F\x98\x80上传", "\xCE\xC4\xBC\xFE\x1A\xC9\xCF\xB4\xAB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zuqprobe::changeStrEncode(c.in, "gbk"), c.gbk) << c.in;
    EXPECT_EQ(zuqprobe::changeStrEncode(c.in, "utf-8"), c.in);
  }
}

}  // namespace
