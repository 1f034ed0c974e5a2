// Test fixture shared by the multipart and file-upload tests: the bucket fixture, with random
// files in its scratch directory and views of the uploads in progress and of the logged parts.
#ifndef SUPPORT_MULTIPART_FIXTURE_H_
#define SUPPORT_MULTIPART_FIXTURE_H_

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/bucket_fixture.h"
#include "support/text.h"

namespace zuq {

class MultipartEmulatorTest : public BucketEmulatorTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BucketEmulatorTest::SetUp());
    dir_ = scratch_.path();
  }

  // Writes `size` pseudo-random bytes to dir_/name and returns the path.
  std::string writeRandomFile(const std::string& name, size_t size, unsigned seed = 1) {
    const auto path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << zuqtest::randomBytes(size, seed);
    return path;
  }

  static nlohmann::json uploads() { return adminJSON("uploads", std::string("bucket=") + kBucket); }
  // The part numbers of the logged part uploads, in the order received.
  static std::vector<int> partRequests(const nlohmann::json& log) {
    std::vector<int> numbers;
    for (const auto& r : log) {
      if (r["op"] != "part") continue;
      const std::string q = r["query"];
      numbers.push_back(std::stoi(q.substr(q.find("partNumber=") + 11)));
    }
    return numbers;
  }
  static int countOp(const nlohmann::json& log, const std::string& op) {
    int n = 0;
    for (const auto& r : log) n += r["op"] == op;
    return n;
  }

  std::filesystem::path dir_;
};

}  // namespace zuq

#endif  // SUPPORT_MULTIPART_FIXTURE_H_
