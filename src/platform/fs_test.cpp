/*
 * Tests of the file layer that hold on every system: UTF-8 paths through each operation, replacing
 * content, new files beside a target and moving them over it, failure texts, closed and moved-from
 * files, and the working directory. A fixture gives each test a scratch directory. The helpers
 * convert between byte strings and std::filesystem paths, and read a file back through File
 * itself.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch.h"

namespace platform {
namespace {

// The bytes are taken as UTF-8 through char8_t, so the path means the same characters on every
// system whatever the narrow encoding.
std::filesystem::path fromUtf8(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

std::string toUtf8(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// Reads in 64-byte pieces until read returns 0 or fails; an open failure becomes "<reason>" so a
// mismatch shows why.
std::string contentOf(const std::string& path) {
  FsResult<File> f = File::open(path);
  if (!f.ok()) return "<" + f.status.text() + ">";
  std::string out;
  char buf[64];
  for (FsResult<size_t> got; (got = f.value.read(buf, sizeof buf)).ok() && got.value > 0;) {
    out.append(buf, got.value);
  }
  return out;
}

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
  // Joins name under the scratch directory and returns the result as UTF-8 bytes.
  std::string path(const std::string& name) { return toUtf8(scratch_.path() / fromUtf8(name)); }
  zuqtest::ScratchDir scratch_;
};

// A name outside the ANSI code page on Windows, where a path taken as ANSI misses the file.
TEST_F(FsTest, EveryOperationTakesUtf8Paths) {
  const std::string dir = path("\xe4\xb8\xad\xe6\x96\x87");  // 中文
  ASSERT_TRUE(std::filesystem::create_directory(fromUtf8(dir)));
  const std::string file = dir + "/\xe6\x95\xb0\xe6\x8d\xae.txt";  // 数据.txt

  FsResult<File> created = File::createExclusive(file);
  ASSERT_TRUE(created.ok()) << created.status.text();
  ASSERT_TRUE(created.value.write("one", 3).ok());
  ASSERT_TRUE(created.value.close().ok());
  // The name now exists, so the exclusive create must fail.
  EXPECT_FALSE(File::createExclusive(file).ok());
  // The temporary File is destroyed, and so closed, at the end of this statement, before the
  // content is read back.
  ASSERT_TRUE(File::openAppend(file, 0644).value.write("two", 3).ok());
  EXPECT_EQ(contentOf(file), "onetwo");
  EXPECT_TRUE(std::filesystem::exists(fromUtf8(file)));

  ASSERT_TRUE(replaceFileContent(file, "three").ok());
  EXPECT_EQ(contentOf(file), "three");
  FsResult<FileInfo> info = statPath(file);
  ASSERT_TRUE(info.ok()) << info.status.text();
  EXPECT_EQ(info.value.name, "\xe6\x95\xb0\xe6\x8d\xae.txt");
  EXPECT_EQ(info.value.size, 5);
  EXPECT_TRUE(info.value.isRegular);
  // create truncates: the five bytes of "three" are gone.
  EXPECT_TRUE(File::create(file).ok());
  EXPECT_EQ(statPath(file).value.size, 0);

  EXPECT_TRUE(removePath(file).ok());
  EXPECT_FALSE(std::filesystem::exists(fromUtf8(file)));
  EXPECT_TRUE(removePath(dir).ok());  // an empty directory
  EXPECT_FALSE(std::filesystem::exists(fromUtf8(dir)));
}

TEST_F(FsTest, ReplaceFileContentCreatesAndCutsToLength) {
  const std::string file = path("cp");
  ASSERT_TRUE(replaceFileContent(file, "a longer first content").ok());
  EXPECT_EQ(contentOf(file), "a longer first content");
  ASSERT_TRUE(replaceFileContent(file, "short").ok());
  EXPECT_EQ(contentOf(file), "short");
  // Each shorter content leaves no tail of the longer one, down to the empty string.
  ASSERT_TRUE(replaceFileContent(file, "").ok());
  EXPECT_EQ(contentOf(file), "");

  const std::string below = path("missing/cp");
  FsStatus failed = replaceFileContent(below, "x");
  // rfind(prefix, 0) == 0 tests that the text starts with prefix; the failure names the target
  // even though the open was of a new name beside it.
  EXPECT_EQ(failed.text().rfind("open " + below + ": ", 0), 0u) << failed.text();
}

// The new file sits beside its target under a fresh name and leaves the target alone until it
// is moved over it; the move replaces the old file in one step.
TEST_F(FsTest, FileCreatedBesideATargetReplacesItWhenMoved) {
  const std::string target = path("target.bin");
  ASSERT_TRUE(replaceFileContent(target, "old").ok());
  FsResult<File> a = File::createBeside(target, 0644);
  FsResult<File> b = File::createBeside(target, 0644);
  ASSERT_TRUE(a.ok()) << a.status.text();
  ASSERT_TRUE(b.ok()) << b.status.text();
  // Two new files beside one target get different names, both in the target's directory.
  EXPECT_NE(a.value.name(), b.value.name());
  EXPECT_EQ(fromUtf8(a.value.name()).parent_path(), scratch_.path());
  EXPECT_EQ(a.value.stat().value.size, 0);
  ASSERT_TRUE(a.value.write("new", 3).ok());
  // Writing the new file leaves the target untouched until the rename.
  EXPECT_EQ(contentOf(target), "old");

  const std::string moved = a.value.name();
  ASSERT_TRUE(a.value.close().ok());
  ASSERT_TRUE(renameReplacing(moved, target).ok());
  EXPECT_EQ(contentOf(target), "new");
  EXPECT_FALSE(std::filesystem::exists(fromUtf8(moved)));

  // A bare name gets its new file in the working directory.
  FsResult<File> bare = File::createBeside("bare.bin", 0644);
  ASSERT_TRUE(bare.ok()) << bare.status.text();
  // An empty parent path means the working directory, not the scratch one, so this file is removed
  // by hand.
  EXPECT_EQ(fromUtf8(bare.value.name()).parent_path(), "");
  const std::string bareName = bare.value.name();
  ASSERT_TRUE(bare.value.close().ok());
  EXPECT_TRUE(removePath(bareName).ok());

  const std::string below = path("missing/x.bin");
  EXPECT_EQ(File::createBeside(below, 0644).status.text(),
            "open " + below + ": no such file or directory");
  const std::string gone = b.value.name();
  ASSERT_TRUE(b.value.close().ok());
  ASSERT_TRUE(removePath(gone).ok());
  // Renaming a name that is gone fails, names both paths, and leaves the target as it was.
  FsStatus failed = renameReplacing(gone, target);
  EXPECT_EQ(failed.text().rfind("rename " + gone + " " + target + ": ", 0), 0u) << failed.text();
  EXPECT_EQ(contentOf(target), "new");
  // Only the target is left: no new file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_.path()), {}), 1);
}

TEST_F(FsTest, FailuresNameTheOperationAndThePath) {
  const std::string missing = path("missing");
  EXPECT_EQ(File::open(missing).status.text(), "open " + missing + ": no such file or directory");
  EXPECT_EQ(statPath(missing).status.text(), "stat " + missing + ": no such file or directory");
  EXPECT_TRUE(statPath(toUtf8(scratch_.path())).value.isDir);
  FsStatus removed = removePath(missing);
  EXPECT_FALSE(removed.ok());
  EXPECT_EQ(removed.text().rfind("remove " + missing + ": ", 0), 0u) << removed.text();

  // A closed file, and one whose descriptor moved to another owner.
  const std::string name = path("f");
  File closed = File::create(name).value;
  ASSERT_TRUE(closed.close().ok());
  EXPECT_TRUE(closed.close().ok());  // twice is fine
  File moved = File::open(name).value;
  // The move leaves moved without a descriptor, so it fails every operation just as a closed file
  // does.
  File owner = std::move(moved);
  EXPECT_TRUE(owner.isOpen());
  for (File* f : {&closed, &moved}) {
    char c;
    EXPECT_EQ(f->read(&c, 1).status.text(), "read " + f->name() + ": file already closed");
    EXPECT_FALSE(f->readAt(&c, 1, 0).ok());
    EXPECT_FALSE(f->write("x", 1).ok());
    EXPECT_FALSE(f->seek(0).ok());
    EXPECT_FALSE(f->stat().ok());
    // tell and size report a closed file only by -1.
    EXPECT_EQ(f->tell(), -1);
    EXPECT_EQ(f->size(), -1);
  }
}

TEST(Fs, CurrentDirectory) {
  FsResult<std::string> wd = currentDirectory();
  // An empty text stands for success here, and the result must match the standard library's view
  // of the working directory.
  EXPECT_EQ(wd.status.text(), "");
  EXPECT_EQ(wd.value, toUtf8(std::filesystem::current_path()));
}

}  // namespace
}  // namespace platform
