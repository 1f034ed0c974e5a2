// Test fixture shared by the object-operation tests: one emulator for the suite, reset before
// each test, a bucket handle on it, a fresh working directory for each test, and views of what
// the emulator received and keeps.
#ifndef ZUQ_OBJECT_EMULATOR_TEST_H_
#define ZUQ_OBJECT_EMULATOR_TEST_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/emulator_suite.h"
#include "zuq/bucket.h"
#include "zuq/client.h"
#include "zuq/scratch_test.h"

namespace zuq {

class ObjectOps : public zuqtest::EmulatorSuite<ObjectOps> {
 protected:
  static constexpr const char* kBucket = "objbucket";
  static constexpr const char* kKeyID = "objectTestKey";
  static constexpr const char* kSecret = "FAKE-object-secret-1";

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
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(scratch_.path());
  }
  void TearDown() override {
    if (!oldCwd_.empty()) std::filesystem::current_path(oldCwd_);
  }

  static std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }

  static nlohmann::json adminJSON(const std::string& route, const std::string& query = "") {
    auto answer = emu_->admin("GET", route, query);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return nlohmann::json::parse(answer.body, nullptr, false);
  }
  // The requests the emulator received since the last reset, oldest first.
  static nlohmann::json requests() { return adminJSON("requests"); }
  // A header of a logged request, looked up without regard to case ("" when absent).
  static std::string header(const nlohmann::json& request, const std::string& name) {
    for (auto& [k, v] : request["headers"].items()) {
      if (equalIgnoringCase(k, name)) return v.get<std::string>();
    }
    return "";
  }
  static std::string stored(const std::string& key) {
    auto answer = emu_->object(kBucket, key);
    EXPECT_EQ(answer.status, 200) << key;
    return answer.body;
  }
  static bool exists(const std::string& key) { return emu_->object(kBucket, key).status == 200; }
  static void fault(const std::string& json) { ASSERT_TRUE(emu_->addFault(json)) << json; }

  Bucket bucket_;
  ScratchDir scratch_;
  std::filesystem::path oldCwd_;
};

// The process's peak resident memory so far in KiB (the measure differs by platform).
long peakMemoryKiB();

}  // namespace zuq

#endif  // ZUQ_OBJECT_EMULATOR_TEST_H_
