/*
 * Tests WatchedLog over a writer that refuses any write that would overflow a fixed room, and
 * collects whatever say receives in a vector.
 */
#include "zuqprobe/watched_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes writes until it is full, then refuses each one as a full disk would.
class FillingWriter : public zuq::Writer {
 public:
  explicit FillingWriter(size_t room) : room_(room) {}
  zuq::Error Write(const char* buf, size_t n) override {
    // A write is refused whole and never partly kept. With room 8 after "12345", the writes of 5
    // and 6 bytes are refused, while 3 bytes still fit.
    if (kept.size() + n > room_) {
      return zuq::Error::Text("write log.txt: no space left on device");
    }
    kept.append(buf, n);
    return zuq::Error();
  }
  std::string kept;

 private:
  size_t room_;
};

TEST(WatchedLog, SaysTheFirstFailedWriteOnceAndPassesEveryWriteOn) {
  FillingWriter file(8);
  std::vector<std::string> said;
  zuqprobe::WatchedLog log(file, "/run/dir/log.txt",
                           [&](std::string_view text) { said.emplace_back(text); });

  EXPECT_TRUE(log.Write("12345", 5).ok());
  EXPECT_TRUE(said.empty());
  EXPECT_FALSE(log.Write("67890", 5).ok());
  EXPECT_FALSE(log.Write("abcdef", 6).ok());
  EXPECT_TRUE(log.Write("xyz", 3).ok());  // what still fits is still written

  EXPECT_EQ(file.kept, "12345xyz");
  // Two failed writes produce exactly one line.
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0],
            "日志文件/run/dir/log.txt写入失败，日志内容不完整：write log.txt: no space left on "
            "device\n");
}

}  // namespace
