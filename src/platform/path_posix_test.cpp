/*
 * Checks the POSIX path rules against expected text: cleaning of separators, "." and "..", joining
 * with empty parts, and splitting after the last "/".
 */
#include <gtest/gtest.h>

#include "platform/path.h"

namespace {

TEST(Path, Clean) {
  std::pair<std::string, std::string> cases[] = {
      {"", "."},       {"a/b", "a/b"},    {"a//b/", "a/b"},       {"./a/./b/.", "a/b"},
      {"a/../b", "b"}, {"a/../..", ".."}, {"../../a", "../../a"}, {"/../a", "/a"},
      {"/", "/"},      {"//", "/"},       {"/a/b/../../..", "/"}, {"a/b/c/../../d", "a/d"},
  };
  // The input goes into the failure message so that a broken case names itself.
  for (const auto& [in, want] : cases) EXPECT_EQ(platform::cleanPath(in), want) << in;
}

TEST(Path, JoinAndSplit) {
  EXPECT_EQ(platform::joinPath("/home/u", "log.txt"), "/home/u/log.txt");
  EXPECT_EQ(platform::joinPath("/", "log.txt"), "/log.txt");
  EXPECT_EQ(platform::joinPath("", "log.txt"), "log.txt");
  // An empty file part still sends the directory through cleanPath, so its trailing "/" goes.
  EXPECT_EQ(platform::joinPath("dir/", ""), "dir");
  EXPECT_EQ(platform::joinPath("", ""), "");
  // The join is cleaned as a whole, so ".." in the file part removes the directory's last element.
  EXPECT_EQ(platform::joinPath("a/b", "../c"), "a/c");

  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(platform::splitPath("/a/b.txt"), P("/a/", "b.txt"));
  EXPECT_EQ(platform::splitPath("dir/"), P("dir/", ""));
  EXPECT_EQ(platform::splitPath("name"), P("", "name"));
  EXPECT_EQ(platform::splitPath("a\\b"), P("", "a\\b"));  // a backslash is a name character here
}

}  // namespace
