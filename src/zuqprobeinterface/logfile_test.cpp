/*
 * Exercises LogFile's local file, stream and URL operations, plus the existence checks of
 * filecheck. The file tests run inside a fresh working directory so they can inspect exactly what
 * was created. TempFile is checked for distinct names of the right form and for read/write access.
 * Create, OsOpen, FileRecordStat, IOCopy and OsGetwd are chained on one file. UrlParse and the
 * existence checks are driven by fixed inputs.
 */
#include "zuqprobeinterface/logfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/scratch.h"
#include "zuqprobeinterface/filecheck.h"

namespace {

namespace fs = std::filesystem;

// Runs in a fresh working directory and restores the old one afterwards.
class InTempDir : public testing::Test {
 protected:
  // cwd_ is declared before dir_, so it is constructed first and dir_ can be read from it.
  zuqtest::TempCwd cwd_;
  const fs::path dir_ = cwd_.dir();
};

using LogFileTest = InTempDir;

TEST_F(LogFileTest, TempFilesAreNewAndNamedInWorkingDirectory) {
  zuqprobeinterface::LogFile lf;
  auto a = lf.TempFile();
  auto b = lf.TempFile();
  ASSERT_TRUE(a.ok()) << a.err.message();
  ASSERT_TRUE(b.ok()) << b.err.message();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  // Only the two temporary files exist in the directory, so TempFile left no other entries behind.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);
  for (const std::string& n : names) {
    EXPECT_TRUE(std::regex_match(n, std::regex("zuquploadtmp[0-9]{9}"))) << n;
  }
  // Open for reading and writing.
  ASSERT_TRUE(a.value->Write("abc", 3).ok());
  // The write leaves the offset at 3, so a rewind is needed before the read can return the 3
  // bytes.
  ASSERT_TRUE(a.value->Seek(0).ok());
  char buf[8];
  auto n = a.value->Read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, n.value), "abc");
}

// Create truncates the 16-byte "previous content", so after writing "new" the size is 3. Copying
// the reopened file then yields the same 3 bytes.
TEST_F(LogFileTest, CreateTruncatesOpenReadsAndStatReports) {
  std::ofstream("old.txt") << "previous content";
  zuqprobeinterface::LogFile lf;
  auto created = lf.Create("old.txt");
  ASSERT_TRUE(created.ok()) << created.err.message();
  ASSERT_TRUE(created.value->Write("new", 3).ok());
  auto st = lf.FileRecordStat(*created.value);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st.value.name, "old.txt");
  EXPECT_EQ(st.value.size, 3);
  EXPECT_FALSE(st.value.isDir);

  auto opened = lf.OsOpen("old.txt");
  ASSERT_TRUE(opened.ok());
  zuq::StringWriter copy;
  auto copied = lf.IOCopy(copy, *opened.value);
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied.value, 3);
  EXPECT_EQ(copy.out, "new");

  EXPECT_FALSE(lf.OsOpen("missing.txt").ok());
  EXPECT_FALSE(fs::exists("missing.txt"));  // opening never creates

  auto wd = lf.OsGetwd();
  ASSERT_TRUE(wd.ok());
  // The working directory is the fixture's fresh directory, not the one the test started in.
  EXPECT_EQ(wd.value, dir_.string());
}

// Host keeps the port, Path comes back with "%20" decoded to a space, and an unclosed IPv6 bracket
// is rejected.
TEST(LogFileUrl, ParsesThroughTheUrlRules) {
  zuqprobeinterface::LogFile lf;
  auto u = lf.UrlParse("https://bucket.example.com:8443/dir/a%20b.txt?x=1#frag");
  ASSERT_TRUE(u.ok()) << u.err.message();
  EXPECT_EQ(u.value.Scheme, "https");
  EXPECT_EQ(u.value.Host, "bucket.example.com:8443");
  EXPECT_EQ(u.value.Path, "/dir/a b.txt");
  EXPECT_EQ(u.value.RawQuery, "x=1");
  EXPECT_EQ(u.value.Fragment, "frag");
  EXPECT_FALSE(lf.UrlParse("http://[::1").ok());
}

using FileCheckTest = InTempDir;

// A file used as a directory, an over-long name and an empty path all give false from both checks
// rather than an error.
TEST_F(FileCheckTest, ExistenceAndDirectoryAnswers) {
  fs::create_directory("dir");
  std::ofstream("file.txt") << "x";
  struct Case {
    std::string path;
    bool exists, fileExists;
  } cases[] = {
      {"dir", true, false},
      {"file.txt", true, true},
      {"missing", false, false},
      {"file.txt/below", false, false},        // a file used as a directory
      {std::string(5000, 'n'), false, false},  // a name the file system rejects
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zuqprobeinterface::checkFileIsExist(c.path), c.exists) << c.path.substr(0, 20);
    EXPECT_EQ(zuqprobeinterface::checkFileNotDirIsExist(c.path), c.fileExists)
        << c.path.substr(0, 20);
  }
}

}  // namespace
