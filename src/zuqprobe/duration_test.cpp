/*
 * Tests durationText across each of its unit ranges, including the most negative interval. Also
 * tests FileSize, both through a seam that reports a chosen size or fails and through the real
 * LogFile seam reading a file on disk.
 */
#include "zuqprobe/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch.h"
#include "zuqprobeinterface/logfile.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Cases sit on each boundary: 999ns stays in nanoseconds and 1µs switches unit. 1000001ns is 1ms
// plus 1ns, which keeps six decimals as "1.000001ms".
TEST(DurationTextTest, EachRangeHasItsUnitAndDropsTrailingZeros) {
  const struct {
    nanoseconds d;
    const char* text;
  } cases[] = {
      {0ns, "0"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1µs"},
      {1500ns, "1.5µs"},
      {999999ns, "999.999µs"},
      {2250us, "2.25ms"},
      {1000001ns, "1.000001ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {3021500us, "3.0215s"},
      {1000000001ns, "1.000000001s"},
      {59s + 999999999ns, "59.999999999s"},
      {1min, "1m0s"},
      {2min + 250ms, "2m0.25s"},
      {1h, "1h0m0s"},
      {1h + 2min + 3500ms, "1h2m3.5s"},
      {100h + 1ns, "100h0m0.000000001s"},
      {-1500ns, "-1.5µs"},
      {-(1min + 500ms), "-1m0.5s"},
  };
  // nanoseconds::min() cannot be negated as int64; durationText formats its magnitude as an
  // unsigned value instead.
  for (const auto& c : cases) {
    EXPECT_EQ(zuqprobe::durationText(c.d), c.text) << c.d.count() << "ns";
  }
  // The most negative interval has no positive counterpart; it must still format.
  EXPECT_EQ(zuqprobe::durationText(nanoseconds::min()), "-2562047h47m16.854775808s");
}

// Reports a chosen size for any file, or fails, so that sizes need no real files.
class StatFileSystem : public zuqprobeinterface::LogFile {
 public:
  // Ignores the file it is given, so the sizes need no real files.
  zuq::Result<zuq::FileInfo> FileRecordStat(zuq::File&) override {
    if (fail) return {{}, zuq::Error::Text("stat: bad file descriptor")};
    zuq::FileInfo info;
    info.size = size;
    return {info, {}};
  }
  int64_t size = 0;
  bool fail = false;
};

class FileSizeTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = zuqtest::makeTempDir("zuqfilesize");
    path_ = (dir_ / "sized").string();
    // Creates the empty file so that Open succeeds; both tests pass this one open handle.
    std::ofstream(path_, std::ios::binary).flush();
    auto opened = zuq::File::Open(path_);
    ASSERT_TRUE(opened.ok()) << opened.err.message();
    file_ = std::move(opened.value);
  }
  void TearDown() override {
    file_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::string path_;
  std::unique_ptr<zuq::File> file_;
};

// The size is multiplied by num before the KiB cut. For example, 10219 × 2 = 20438 bytes, and
// 20438 / 1024 = 19 whole KiB gives "19KB"; 511 × 2 = 1022 stays in bytes.
TEST_F(FileSizeTest, KilobytesFrom1024OnWithTheRemainderDropped) {
  const struct {
    int64_t size, num;
    const char* text;
  } cases[] = {
      {0, 1, "0B"},
      {1023, 1, "1023B"},
      {1024, 1, "1KB"},
      {1536, 1, "1KB"},
      {2047, 1, "1KB"},
      {2048, 1, "2KB"},
      {1048576, 1, "1024KB"},
      // The append mode counts its file twice.
      {511, 2, "1022B"},
      {600, 2, "1KB"},
      {10219, 2, "19KB"},
  };
  StatFileSystem fs;
  for (const auto& c : cases) {
    fs.size = c.size;
    zuq::Result<std::string> r = zuqprobe::FileSize(fs, *file_, c.num);
    ASSERT_TRUE(r.ok()) << r.err.message();
    EXPECT_EQ(r.value, c.text) << c.size << " x " << c.num;
  }
}

// Writes 1536 bytes through a separate stdio handle after file_ was opened. The real seam stats
// the open file and sees the new size, so 1536 / 1024 gives "1KB".
TEST_F(FileSizeTest, ReadsTheRealFileThroughTheSeamAndPassesItsErrorOn) {
  FILE* f = std::fopen(path_.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs(std::string(1536, 'x').c_str(), f);
  std::fclose(f);
  zuqprobeinterface::LogFile real;
  zuq::Result<std::string> r = zuqprobe::FileSize(real, *file_, 1);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.value, "1KB");

  // On failure, FileSize returns an empty text and passes the seam's message on unchanged.
  StatFileSystem failing;
  failing.fail = true;
  r = zuqprobe::FileSize(failing, *file_, 1);
  EXPECT_EQ(r.value, "");
  EXPECT_EQ(r.err.message(), "stat: bad file descriptor");
}

}  // namespace
