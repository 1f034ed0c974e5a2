// On Windows the log's encoding is what chcp answers, asked once per run.
#include <gtest/gtest.h>

#include "support/machine.h"
#include "zuqprobe/encoding.h"

namespace {

TEST(ConsoleEncodingWin32, AsksChcpOnceUnlessSet) {
  zuqtest::ScopedEnv env("PATH", zuqtest::fakesDir());
  env.set("ZUQ_FAKE_CHCP_OUTPUT", "Active code page: 936\r\n");
  zuqprobe::setConsoleEncoding("");
  EXPECT_EQ(zuqprobe::consoleEncoding(), "gbk");
  EXPECT_EQ(zuqprobe::changeStrEncode("中"), "\xD6\xD0");
  // The answer holds for the rest of the run, whatever chcp would say now.
  env.set("ZUQ_FAKE_CHCP_OUTPUT", "Active code page: 65001\r\n");
  EXPECT_EQ(zuqprobe::consoleEncoding(), "gbk");
  zuqprobe::setConsoleEncoding("");
  EXPECT_EQ(zuqprobe::consoleEncoding(), "utf-8");
  zuqprobe::setConsoleEncoding("");
}

}  // namespace
