// On Windows the log's encoding is what chcp answers (the driver asks once per run).
#include <gtest/gtest.h>

#include "support/machine.h"
#include "zuqprobe/encoding.h"

namespace {

TEST(ConsoleEncodingWin32, AsksChcp) {
  zuqtest::ScopedEnv env("PATH", zuqtest::fakesDir());
  env.set("ZUQ_FAKE_CHCP_OUTPUT", "Active code page: 936\r\n");
  EXPECT_EQ(zuqprobe::consoleEncoding(), "gbk");
  EXPECT_EQ(zuqprobe::changeStrEncode("中", zuqprobe::consoleEncoding()), "\xD6\xD0");
  env.set("ZUQ_FAKE_CHCP_OUTPUT", "Active code page: 65001\r\n");
  EXPECT_EQ(zuqprobe::consoleEncoding(), "utf-8");
}

}  // namespace
