/*
 * Checks the Windows path rules: both separators accepted and written back as "\", a drive or UNC
 * volume kept in front of the path, and splitting that never cuts into a volume name.
 */
#include <gtest/gtest.h>

#include "platform/path.h"

namespace {

TEST(WindowsPath, Clean) {
  std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {"a/b", "a\\b"},
      {"a\\\\b/", "a\\b"},
      {".\\a/./b\\.", "a\\b"},
      {"a\\..\\..", ".."},
      {"\\..\\a", "\\a"},
      {"/", "\\"},
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"c:/x/../..", "c:\\"},
      {"C:a\\..\\b", "C:b"},
      {"C:a\\..", "C:."},
      {"\\\\host\\share", "\\\\host\\share"},
      {"\\\\host\\share\\x\\..\\y", "\\\\host\\share\\y"},
      {"//host/share/../x", "\\\\host\\share\\x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(platform::cleanPath(in), want) << in;
}

TEST(WindowsPath, JoinAndSplit) {
  EXPECT_EQ(platform::joinPath("C:\\Users\\u", "log.txt"), "C:\\Users\\u\\log.txt");
  EXPECT_EQ(platform::joinPath("C:\\", "log.txt"), "C:\\log.txt");
  // A drive with no separator is joined without a "\" between, so the result stays relative to
  // that drive's working directory.
  EXPECT_EQ(platform::joinPath("C:", "log.txt"), "C:log.txt");
  EXPECT_EQ(platform::joinPath("", "log.txt"), "log.txt");
  EXPECT_EQ(platform::joinPath("dir/", ""), "dir");
  EXPECT_EQ(platform::joinPath("a/b", "../c"), "a\\c");

  using P = std::pair<std::string, std::string>;
  // Each case pairs an input (its second field unused) with the expected directory and file parts;
  // unlike cleanPath, splitPath keeps the input's own separators.
  P cases[][2] = {
      {{"C:\\a\\b.txt", ""}, {"C:\\a\\", "b.txt"}},
      {{"C:/a/b.txt", ""}, {"C:/a/", "b.txt"}},
      {{"a\\b/c", ""}, {"a\\b/", "c"}},
      {{"dir\\", ""}, {"dir\\", ""}},
      {{"C:file", ""}, {"C:", "file"}},
      {{"C:", ""}, {"C:", ""}},
      {{"\\\\host\\share", ""}, {"\\\\host\\share", ""}},
      {{"\\\\host\\share\\f", ""}, {"\\\\host\\share\\", "f"}},
      {{"name", ""}, {"", "name"}},
  };
  // The input is streamed into the failure message so that a broken case names itself.
  for (const auto& c : cases) EXPECT_EQ(platform::splitPath(c[0].first), c[1]) << c[0].first;
}

}  // namespace
