// Test fixture base for the client's operations against the emulator: one emulator per suite
// with one bucket and key pair, reset before each test, a bucket handle on it, a scratch
// directory, and views of what the emulator received and keeps.
#ifndef SUPPORT_BUCKET_FIXTURE_H_
#define SUPPORT_BUCKET_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/emulator_suite.h"
#include "support/scratch.h"
#include "support/text.h"
#include "zuq/bucket.h"
#include "zuq/client.h"

namespace zuq {

class BucketEmulatorTest : public zuqtest::EmulatorSuite<BucketEmulatorTest> {
 public:
  static constexpr const char* kBucket = "testbucket";
  static constexpr const char* kKeyID = "clientTestKey";
  static constexpr const char* kSecret = "FAKE-client-secret-1";
  // A custom domain bound to the bucket; *.localhost reaches loopback without DNS.
  static constexpr const char* kCnameHost = "cdn.localhost";

  static std::vector<std::string> emulatorArgs() {
    return {"--bucket", kBucket,
            "--key",    std::string(kKeyID) + ":" + kSecret,
            "--cname",  std::string(kCnameHost) + "=" + kBucket};
  }

 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EmulatorSuite::SetUp());
    auto client = New(emu_->hostEndpoint(), kKeyID, kSecret);
    ASSERT_TRUE(client.ok());
    bucket_ = client.value.Bucket(kBucket).value;
    ASSERT_TRUE(scratch_.ok());
  }

  static std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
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
  // A header of a logged request, looked up without regard to case ("" when absent).
  static std::string header(const nlohmann::json& request, const std::string& name) {
    for (auto& [k, v] : request["headers"].items()) {
      if (zuqtest::equalIgnoringCase(k, name)) return v.get<std::string>();
    }
    return "";
  }
  static std::string stored(const std::string& key) {
    auto answer = emu_->object(kBucket, key);
    EXPECT_EQ(answer.status, 200) << key;
    return answer.body;
  }
  static void fault(const std::string& json) { ASSERT_TRUE(emu_->addFault(json)) << json; }

  Bucket bucket_;
  zuqtest::ScratchDir scratch_;
};

}  // namespace zuq

#endif  // SUPPORT_BUCKET_FIXTURE_H_
