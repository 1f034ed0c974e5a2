// Checkpoint files on POSIX: written without write permission for group and others.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch.h"
#include "zuq/checkpoint.h"

namespace zuq {
namespace {

using zuqtest::ScratchDir;

namespace fs = std::filesystem;

TEST(CheckpointPosix, WrittenWithoutWritePermissionForOthers) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  uploadCheckpoint cp;
  cp.Magic = uploadCpMagic;
  cp.FilePath = "data.bin";
  const std::string path = dir.file("data.bin.cp");
  ASSERT_TRUE(cp.dump(path).ok());
  EXPECT_EQ(fs::status(path).permissions() &
                (fs::perms::group_write | fs::perms::others_write | fs::perms::owner_exec),
            fs::perms::none);
}

}  // namespace
}  // namespace zuq
