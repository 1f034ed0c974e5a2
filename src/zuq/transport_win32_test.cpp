// What the WinHTTP transport does its own way: every body goes with its length (never chunked),
// and a refused connection reads as the Windows socket error.
#include <gtest/gtest.h>

#include "support/loopback.h"
#include "zuq/scratch_test.h"
#include "zuq/transport.h"
#include "zuq/transport_live_test.h"

namespace zuq {

void expectUnannouncedBodyFraming(const nlohmann::json& headers, int64_t bytes) {
  std::string length;
  bool coded = false;
  for (auto& [name, value] : headers.items()) {
    if (equalIgnoringCase(name, "Transfer-Encoding")) coded = true;
    if (equalIgnoringCase(name, "Content-Length")) length = value.get<std::string>();
  }
  EXPECT_EQ(length, std::to_string(bytes)) << headers.dump();
  EXPECT_FALSE(coded) << headers.dump();
}

namespace {

TEST(TimeLimits, RefusedConnectionNamesTheAddress) {
  int port;
  {
    zuqtest::SilentServer gone;  // a port that was just free
    port = gone.port();
  }
  const std::string refused =
      ": connectex: No connection could be made because the target machine actively refused it.";
  Client client = New("127.0.0.1:" + std::to_string(port), "ID", "S").value;
  Result<Response> r = client.Bucket("b").value.Do("DELETE", "k", "", "", {}, nullptr);
  EXPECT_EQ(r.err.message(), "Delete \"http://127.0.0.1:" + std::to_string(port) +
                                 "/b/k\": dial tcp 127.0.0.1:" + std::to_string(port) + refused);
  Result<HttpResponse> missing = httpGet("http://127.0.0.1:1/");
  EXPECT_EQ(missing.err.message(), "Get \"http://127.0.0.1:1/\": dial tcp 127.0.0.1:1" + refused);
}

}  // namespace
}  // namespace zuq
