// Test fixture shared by the object-operation tests: the bucket fixture, with the scratch
// directory as the working directory of each test; and the process's peak memory.
#ifndef SUPPORT_OBJECT_FIXTURE_H_
#define SUPPORT_OBJECT_FIXTURE_H_

#include <filesystem>
#include <fstream>
#include <string>

#include "support/bucket_fixture.h"

namespace zuq {

class ObjectOps : public BucketEmulatorTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BucketEmulatorTest::SetUp());
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(scratch_.path());
  }
  void TearDown() override {
    if (!oldCwd_.empty()) std::filesystem::current_path(oldCwd_);
  }

  static void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static bool exists(const std::string& key) { return emu_->object(kBucket, key).status == 200; }

  std::filesystem::path oldCwd_;
};

}  // namespace zuq

#endif  // SUPPORT_OBJECT_FIXTURE_H_
