// Permission bits of created files: a POSIX notion (Windows files carry none).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "zuq/io.h"
#include "zuq/scratch_test.h"

namespace zuq {
namespace {

TEST(IoPosix, OpenAppendCreatesWithThePermissionBitsUnderTheUmask) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string p = dir.file("a.txt");
  ASSERT_TRUE(File::OpenAppend(p, 0640).ok());
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);
}

}  // namespace
}  // namespace zuq
