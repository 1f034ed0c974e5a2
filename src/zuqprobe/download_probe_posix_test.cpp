// Save-path rules that only a POSIX system can show: a working directory removed under the
// running program (Windows refuses to remove a directory that is in use).
#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch.h"
#include "zuqprobe/download_probe.h"

namespace {

namespace fs = std::filesystem;

TEST(FilePathCheckPosix, AWorkingDirectoryThatIsGoneCannotBeReadBack) {
  zuqtest::TempCwd cwd("zuqdl");
  fs::create_directory(cwd.dir() / "gone");
  fs::current_path(cwd.dir() / "gone");
  fs::remove(cwd.dir() / "gone");
  zuqprobe::LocalFileResult r = zuqprobe::filePathCheck("name.bin", "");
  fs::current_path(cwd.dir());
  ASSERT_TRUE(r.err.has_value());
  ASSERT_EQ(r.err->Suggestion.size(), 1u);
  EXPECT_EQ(r.err->Suggestion[0].first, "调用底层sdk出错");
  EXPECT_EQ(r.err->Suggestion[0].second, "获取当前路径出错");
}

}  // namespace
