// Without a code-page command the log's encoding comes from the user's locale.
#include <gtest/gtest.h>

#include "support/machine.h"
#include "zuqprobe/encoding.h"

namespace {

TEST(ConsoleEncodingPosix, FollowsTheLocale) {
  zuqtest::ScopedEnv env("LC_ALL", "C.UTF-8");
  EXPECT_EQ(zuqprobe::consoleEncoding(), "utf-8");
  EXPECT_EQ(zuqprobe::changeStrEncode("中", zuqprobe::consoleEncoding()), "中");
}

}  // namespace
