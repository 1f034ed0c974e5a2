// The program name in the help text where only "/" separates.
#include <gtest/gtest.h>

#include "zuqprobe/option_parser.h"

namespace {

TEST(ProgramNamePosix, OnlySlashSeparates) {
  EXPECT_EQ(zuqprobe::programName("/usr/local/bin/zuqprobe"), "zuqprobe");
  EXPECT_EQ(zuqprobe::programName("zuqprobe"), "zuqprobe");
  EXPECT_EQ(zuqprobe::programName("C:\\tools\\zuqprobe.exe"), "C:\\tools\\zuqprobe.exe");
}

}  // namespace
