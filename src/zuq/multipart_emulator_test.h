// Test fixture shared by the multipart and file-upload tests: one emulator per suite, reset
// before each test, a bucket handle on it, a scratch directory, and views of what the emulator
// received and keeps (requests, uploads in progress, stored objects).
#ifndef ZUQ_MULTIPART_EMULATOR_TEST_H_
#define ZUQ_MULTIPART_EMULATOR_TEST_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/emulator_suite.h"
#include "zuq/bucket.h"
#include "zuq/client.h"
#include "zuq/scratch_test.h"

namespace zuq {

class MultipartEmulatorTest : public zuqtest::EmulatorSuite<MultipartEmulatorTest> {
 protected:
  static constexpr const char* kBucket = "mpbucket";
  static constexpr const char* kKeyID = "multipartTestKey";
  static constexpr const char* kSecret = "FAKE-multipart-secret-7";

 public:
  static std::vector<std::string> emulatorArgs() {
    return {"--bucket", kBucket, "--key", std::string(kKeyID) + ":" + kSecret};
  }

 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EmulatorSuite::SetUp());
    auto client = New(emu_->hostEndpoint(), kKeyID, kSecret);
    ASSERT_TRUE(client.ok());
    bucket_ = client.value.Bucket(kBucket).value;
    ASSERT_TRUE(scratch_.ok());
    dir_ = scratch_.path();
  }

  // Writes `size` pseudo-random bytes to dir_/name and returns the path.
  std::string writeRandomFile(const std::string& name, size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    std::mt19937 gen(seed);
    for (auto& b : bytes) b = static_cast<char>(gen());
    const auto path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static nlohmann::json adminJSON(const std::string& route, const std::string& query = "") {
    auto answer = emu_->admin("GET", route, query);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return nlohmann::json::parse(answer.body, nullptr, false);
  }
  // The requests received since the last reset (or since `seq`), oldest first.
  static nlohmann::json requests(long since = 0) {
    return adminJSON("requests", since ? "since=" + std::to_string(since) : "");
  }
  static nlohmann::json uploads() { return adminJSON("uploads", std::string("bucket=") + kBucket); }
  static std::string header(const nlohmann::json& request, const std::string& name) {
    for (auto& [k, v] : request["headers"].items()) {
      if (equalIgnoringCase(k, name)) return v.get<std::string>();
    }
    return "";
  }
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
  static std::string stored(const std::string& key) {
    auto answer = emu_->object(kBucket, key);
    EXPECT_EQ(answer.status, 200) << key;
    return answer.body;
  }
  static void fault(const std::string& json) { ASSERT_TRUE(emu_->addFault(json)) << json; }

  Bucket bucket_;
  ScratchDir scratch_;
  std::filesystem::path dir_;
};

}  // namespace zuq

#endif  // ZUQ_MULTIPART_EMULATOR_TEST_H_
