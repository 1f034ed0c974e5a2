// Test fixture shared by the transport tests: one emulator for the suite, reset before each
// test, buckets on it, and the requests it logged.
#ifndef SUPPORT_TRANSPORT_FIXTURE_H_
#define SUPPORT_TRANSPORT_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/emulator_suite.h"
#include "support/text.h"
#include "zuq/bucket.h"
#include "zuq/client.h"

namespace zuq {

// The transport tests use the shared text helpers by their short names.
using zuqtest::contains;
using zuqtest::equalIgnoringCase;
using zuqtest::randomBytes;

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

#endif  // SUPPORT_TRANSPORT_FIXTURE_H_
