// The upload probe's files on Windows: a --src path written with "\" keeps its whole text as the
// object name (only "/" separates there), and files under a directory whose name is not ASCII are
// found, written and removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/probe_fixture.h"
#include "zuqprobe/globals.h"
#include "zuqprobe/upload_probe.h"
#include "zuqprobeinterface/logfile.h"

namespace {

namespace fs = std::filesystem;

// The UTF-8 text as a path (a plain char text would be read in the ANSI code page).
fs::path u8(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// A working directory named in Chinese inside a fresh temporary directory; a UTF-8 log.
class UploadFilesWin32 : public zuqtest::ProbeTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProbeTest::SetUp());
    chinese_ = dir_ / u8("用户目录");
    fs::create_directory(chinese_);
    fs::current_path(chinese_);
  }
  void TearDown() override {
    fs::current_path(dir_);
    ProbeTest::TearDown();
  }
  zuqprobe::UploadTarget check(const std::string& src) {
    return zuqprobe::uploadArgumentCheck(seam_, "ep", "id", "secret", "bucket", src, "", log_);
  }

  fs::path chinese_;
  zuqprobeinterface::LogFile seam_;
  zuq::StringWriter log_;
};

TEST_F(UploadFilesWin32, SrcWithBackslashesIsUploadedUnderItsWholeText) {
  fs::create_directories(u8("dir/子目录"));
  std::ofstream(u8("dir/子目录/a.txt")) << "a";
  zuqprobe::UploadTarget t = check("dir\\子目录\\a.txt");
  EXPECT_FALSE(t.err);
  EXPECT_EQ(t.argFilePath, "dir\\子目录\\a.txt");
  EXPECT_EQ(t.argObjectName, "dir\\子目录\\a.txt");
  // "/" still separates.
  t = check("dir/子目录/a.txt");
  EXPECT_FALSE(t.err);
  EXPECT_EQ(t.argObjectName, "a.txt");
}

TEST_F(UploadFilesWin32, TestFileIsMadeAndRemovedInADirectoryNamedInChinese) {
  zuqprobe::UploadTarget t = check("");
  ASSERT_FALSE(t.err);
  EXPECT_EQ(u8(t.argFilePath), chinese_ / t.argObjectName);
  EXPECT_EQ(fs::file_size(u8(t.argFilePath)), (15 + 2) + 600 * 2 + 18 * 500 + 2u);

  log_.out.clear();
  zuqprobe::deleteTempFile(t.argFilePath, log_);
  EXPECT_EQ(log_.out, "正在删除文件：" + t.argFilePath + "......成功\r\n");
  EXPECT_TRUE(fs::is_empty(chinese_));
}

}  // namespace
