// Windows: the resumable upload's checkpoint file is found and removed by its UTF-8 path also
// under a directory whose name the ANSI code page cannot spell.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/multipart_fixture.h"
#include "zuq/option.h"

namespace zuq {
namespace {

std::filesystem::path fromUtf8(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

using CheckpointPathWin32 = MultipartEmulatorTest;

TEST_F(CheckpointPathWin32, RemovedAfterTheUploadUnderAChineseDirectory) {
  const std::string dir = std::string(reinterpret_cast<const char*>(dir_.u8string().c_str())) +
                          "\\\xe4\xb8\xad\xe6\x96\x87";  // 中文
  ASSERT_TRUE(std::filesystem::create_directory(fromUtf8(dir)));
  const std::string file = dir + "\\data.bin";
  const std::string bytes(2 * 102400 + 5, 'z');
  std::ofstream(fromUtf8(file), std::ios::binary) << bytes;
  const std::string cpPath = file + ".cp";

  fault(R"({"op": "part", "part_number": 2, "status": 503, "code": "ServiceUnavailable"})");
  const std::vector<Option> options{Routines(1), Checkpoint(true, "")};
  ASSERT_FALSE(bucket_.UploadFile("data.bin", file, 102400, options).ok());
  ASSERT_TRUE(std::filesystem::exists(fromUtf8(cpPath)));

  Error done = bucket_.UploadFile("data.bin", file, 102400, options);
  ASSERT_TRUE(done.ok()) << done.message();
  EXPECT_FALSE(std::filesystem::exists(fromUtf8(cpPath)));
  EXPECT_EQ(stored("data.bin"), bytes);
}

}  // namespace
}  // namespace zuq
