/*
 * Tests the streams against files in a scratch directory: File's size, offsets, status and
 * closing, SectionReader's window and its error for a file that ends early, the open modes with
 * their error texts, and Copy, ReadAll and BytesReader over an in-memory buffer. Each TEST_F gets
 * a fresh IoTest and with it its own scratch directory.
 */
#include "zuq/io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/scratch.h"

namespace zuq {
namespace {

using zuqtest::ScratchDir;

class IoTest : public ::testing::Test {
 protected:
  // Stops the test when the scratch directory could not be made, before any path is built from it.
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    dir_ = scratch_.path().string();
  }
  std::string path(const std::string& name) { return scratch_.file(name); }
  ScratchDir scratch_;
  std::string dir_;
};

TEST_F(IoTest, FileAnnouncesWholeSizeAndReadsAtOffsets) {
  std::string p = path("f.bin");
  auto created = File::Create(p);
  ASSERT_TRUE(created.ok()) << created.err.message();
  ASSERT_TRUE(created.value->Write("0123456789", 10).ok());
  ASSERT_TRUE(created.value->Seek(3).ok());
  EXPECT_EQ(created.value->ContentLength(), 10);  // not the 7 bytes after the position
  char buf[8] = {};
  Result<size_t> at = created.value->ReadAt(buf, 4, 5);
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(std::string(buf, at.value), "5678");
  EXPECT_EQ(created.value->Tell(), 3);  // ReadAt leaves the position alone
  // Asking 8 bytes at offset 8 of the 10-byte file gives the 2 that exist, without an error.
  Result<size_t> tail = created.value->ReadAt(buf, 8, 8);
  EXPECT_EQ(std::string(buf, tail.value), "89");
  Result<FileInfo> info = created.value->Stat();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value.name, "f.bin");
  EXPECT_EQ(info.value.size, 10);
  EXPECT_FALSE(info.value.isDir);
  // Nanoseconds since 1970, as std::filesystem gives the time (to the second at least).
  const auto fsTime = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(p));
  EXPECT_LT(
      std::chrono::abs(fsTime.time_since_epoch() - std::chrono::nanoseconds(info.value.modTimeNs)),
      std::chrono::seconds(1));
  EXPECT_TRUE(created.value->Close().ok());
  EXPECT_TRUE(created.value->Close().ok());  // twice is fine
  // After Close a read fails rather than reporting end of file.
  EXPECT_FALSE(created.value->Read(buf, 1).ok());
}

TEST_F(IoTest, SectionReaderStaysInsideItsWindow) {
  std::string p = path("s.bin");
  auto f = File::Create(p).value;
  ASSERT_TRUE(f->Write("abcdefghij", 10).ok());
  SectionReader mid(f.get(), 2, 5);
  // The window (2, 5) of "abcdefghij" covers file bytes 2 to 6.
  EXPECT_EQ(ReadAll(mid).value, "cdefg");
  ASSERT_TRUE(mid.Seek(3).ok());
  EXPECT_EQ(ReadAll(mid).value, "fg");
  EXPECT_FALSE(mid.Seek(6).ok());
  SectionReader pastEnd(f.get(), 8, 100);  // the file ends inside the window
  Result<std::string> cut = ReadAll(pastEnd);
  // The bytes up to the file's end stay in the result, next to the error ReadAll returns with
  // them.
  EXPECT_EQ(cut.value, "ij");
  EXPECT_EQ(cut.err.message(),
            "zuq: read " + p + ": the file ends at byte 10, inside the window of bytes 8 to 107");
  EXPECT_EQ(pastEnd.ContentLength(), -1);
  EXPECT_EQ(pastEnd.Source(), p);
}

TEST_F(IoTest, OpenModesAndErrors) {
  std::string p = path("a.txt");
  {
    auto a = File::OpenAppend(p, 0640);
    ASSERT_TRUE(a.ok()) << a.err.message();
    ASSERT_TRUE(a.value->Write("one", 3).ok());
  }
  {
    // A second append keeps the first write, so the file reads back as both.
    auto a = File::OpenAppend(p, 0640).value;
    ASSERT_TRUE(a->Write("two", 3).ok());
  }
  EXPECT_EQ(ReadAll(*File::Open(p).value).value, "onetwo");
  // The path exists by now, so the exclusive create is refused.
  EXPECT_FALSE(File::CreateExclusive(p).ok());

  std::string missing = path("missing");
  Result<std::unique_ptr<File>> open = File::Open(missing);
  EXPECT_EQ(open.err.message(), "open " + missing + ": no such file or directory");
}

TEST(Streams, CopyAndBytes) {
  // 600 KiB plus three bytes fits in one read of Copy's 1 MiB buffer; the tail "end" shows the
  // last bytes arrived.
  BytesReader r(std::string(600 * 1024, 'x') + "end");
  EXPECT_EQ(r.ContentLength(), 600 * 1024 + 3);
  StringWriter w;
  Result<int64_t> n = Copy(w, r);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value, 600 * 1024 + 3);
  EXPECT_EQ(w.out.substr(w.out.size() - 3), "end");
  // ContentLength counts only unread bytes, so it falls to 0 once Copy drains the reader.
  EXPECT_EQ(r.ContentLength(), 0);
  ASSERT_TRUE(r.Seek(600 * 1024).ok());
  EXPECT_EQ(ReadAll(r).value, "end");
  EXPECT_FALSE(r.Seek(-1).ok());
}

}  // namespace
}  // namespace zuq
