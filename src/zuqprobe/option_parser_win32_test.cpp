// The program name in the help text on Windows, where a program is usually started by its full
// path with "\" and a drive.
#include <gtest/gtest.h>

#include "zuqprobe/option_parser.h"

namespace {

TEST(ProgramNameWin32, BackslashSlashAndDriveSeparate) {
  struct Case {
    const char *path, *name;
  } cases[] = {
      {"Z:\\work\\build\\zuqprobe.exe", "zuqprobe.exe"},
      {"C:/tools/zuqprobe.exe", "zuqprobe.exe"},
      {"C:\\tools/bin\\zuqprobe.exe", "zuqprobe.exe"},
      {"C:zuqprobe.exe", "zuqprobe.exe"},
      {"\\\\server\\share\\zuqprobe.exe", "zuqprobe.exe"},
      {"zuqprobe", "zuqprobe"},
  };
  for (const Case& c : cases) EXPECT_EQ(zuqprobe::programName(c.path), c.name) << c.path;
}

TEST(ProgramNameWin32, HelpTextShowsTheBareName) {
  zuqprobe::OptionParser parser;
  const std::string help = parser.helpText("Z:\\work\\build\\zuqprobe.exe");
  EXPECT_EQ(help.rfind("Usage of zuqprobe.exe:\n", 0), 0u) << help;
}

}  // namespace
