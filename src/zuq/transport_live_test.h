// Test fixture shared by the transport tests: one emulator for the suite, reset before each
// test, buckets on it, and the requests it logged.
#ifndef ZUQ_TRANSPORT_LIVE_TEST_H_
#define ZUQ_TRANSPORT_LIVE_TEST_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "support/emulator_suite.h"
#include "zuq/bucket.h"
#include "zuq/client.h"

namespace zuq {

inline bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

inline std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Checks how this platform's transport framed a logged request (its "headers" object) whose body
// of `bytes` bytes has a length the reader does not announce, such as a window of a file: libcurl
// sends it chunked; WinHTTP sends its length, since Wine's WinHTTP sends no chunked body.
void expectUnannouncedBodyFraming(const nlohmann::json& headers, int64_t bytes);

class LiveTest : public zuqtest::EmulatorSuite<LiveTest> {
 public:
  static constexpr const char* kBucket = "probe-bucket";
  static constexpr const char* kSecret = "S3cr3t-never-shown";

  static std::vector<std::string> emulatorArgs() {
    return {"--bucket", kBucket, "--key", std::string("ID:") + kSecret};
  }

 protected:
  Bucket bucket(const std::string& endpoint, const std::string& secret = kSecret) {
    Client client = New(endpoint, "ID", secret).value;
    return client.Bucket(kBucket).value;
  }

  // The requests the emulator saw, oldest first.
  nlohmann::json requests() { return nlohmann::json::parse(emu_->admin("GET", "requests").body); }
};

}  // namespace zuq

#endif  // ZUQ_TRANSPORT_LIVE_TEST_H_
