// Save-path rules on Windows: "\" separates as "/" does, a drive name belongs to the directory
// part, and the local file is written with "\".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scratch.h"
#include "zuqprobe/download_probe.h"

namespace {

namespace fs = std::filesystem;

// The UTF-8 text as a path (a plain char text would be read in the ANSI code page).
fs::path u8(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

TEST(FilePathCheckWin32, BackslashesAndDrivesSeparateTheDirectory) {
  zuqtest::TempCwd cwd("zuqdl");
  const std::string d = cwd.dir().string();
  fs::create_directory(cwd.dir() / "sub");
  std::ofstream(cwd.dir() / "sub" / "old.bin") << "old content";
  const std::string drive = d.substr(0, 2);  // e.g. "C:", the working directory's drive
  struct Case {
    std::string path, getfilename, want;
  } cases[] = {
      {d + "\\sub\\", "fromurl.bin", d + "\\sub\\fromurl.bin"},
      {d + "/sub\\new.bin", "", d + "\\sub\\new.bin"},
      {"sub\\", "fromurl.bin", "sub\\fromurl.bin"},  // a relative directory stays relative
      {d + "\\sub\\.\\..\\sub\\x.bin", "", d + "\\sub\\x.bin"},
      // A drive alone is a directory part: the name goes into that drive's working directory.
      {drive + "x.bin", "", drive + "x.bin"},
      // Named with its directory, an existing file is left as it is.
      {"sub\\old.bin", "", "sub\\old.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    zuqprobe::LocalFileResult r = zuqprobe::filePathCheck(c.path, c.getfilename);
    ASSERT_FALSE(r.err.has_value()) << r.err->Suggestion.at(0).second;
    EXPECT_EQ(r.localFile, c.want);
  }
  EXPECT_NE(fs::file_size(cwd.dir() / "sub" / "old.bin"), 0u);
  EXPECT_FALSE(fs::exists(cwd.dir() / "sub" / "new.bin"));
}

TEST(FilePathCheckWin32, MissingDirectoryIsNamedAsWritten) {
  zuqtest::TempCwd cwd("zuqdl");
  zuqprobe::LocalFileResult r = zuqprobe::filePathCheck("nope\\f.bin", "");
  ASSERT_TRUE(r.err.has_value());
  ASSERT_EQ(r.err->Suggestion.size(), 1u);
  EXPECT_EQ(r.err->Suggestion[0].first, "路径不存在");
  EXPECT_EQ(r.err->Suggestion[0].second, "请检查路径(nope\\f.bin)中的目录(nope\\)不存在");
  EXPECT_TRUE(r.localFile.empty());
}

TEST(FilePathCheckWin32, AnExistingFileNamedInChineseIsLeftAsItIs) {
  zuqtest::TempCwd cwd("zuqdl");
  fs::create_directory(u8("下载"));
  std::ofstream(u8("下载/旧文件.bin")) << "old content";
  zuqprobe::LocalFileResult r = zuqprobe::filePathCheck("下载\\旧文件.bin", "");
  ASSERT_FALSE(r.err.has_value()) << r.err->Suggestion.at(0).second;
  EXPECT_EQ(r.localFile, "下载\\旧文件.bin");
  ASSERT_TRUE(fs::is_regular_file(u8("下载/旧文件.bin")));
  EXPECT_EQ(fs::file_size(u8("下载/旧文件.bin")), 11u);
}

}  // namespace
