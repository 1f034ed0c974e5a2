// Reserved device names on Windows: they name a device in every directory, whatever the file
// system holds, and are never regular files.
#include <gtest/gtest.h>

#include "platform/fs.h"
#include "support/scratch.h"

namespace platform {
namespace {

using zuqtest::ScratchDir;

TEST(FsWin32, DeviceNamesAreNoRegularFiles) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.file("f.txt");
  ASSERT_TRUE(File::create(file).ok());
  struct Case {
    std::string path;
    bool exists, isRegular;
  } cases[] = {
      {file, true, true},
      {dir.file("console.txt"), false, false},  // a name that only begins like one
      {"NUL", true, false},
      {"con", true, false},
      {dir.file("nul.txt"), true, false},
      {dir.file("COM1"), true, false},
      {"C:LPT9", true, false},
      {"\\\\.\\pipe\\zuq-none", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FsResult<FileInfo> info = statPath(c.path);
    EXPECT_EQ(info.ok(), c.exists) << info.status.text();
    EXPECT_FALSE(info.value.isDir);
    EXPECT_EQ(info.value.isRegular, c.isRegular);
  }
}

}  // namespace
}  // namespace platform
