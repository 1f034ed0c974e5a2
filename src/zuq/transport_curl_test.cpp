// What the libcurl transport does its own way: a body of unannounced length goes chunked, and a
// refused connection reads as the POSIX socket error.
#include <gtest/gtest.h>

#include <cerrno>

#include "support/loopback.h"
#include "support/scratch.h"
#include "support/transport_fixture.h"
#include "zuq/conn.h"
#include "zuq/response.h"
#include "zuq/transport.h"

namespace zuq {

void expectUnannouncedBodyFraming(const nlohmann::json& headers, int64_t) {
  bool chunked = false, length = false;
  for (auto& [name, value] : headers.items()) {
    if (equalIgnoringCase(name, "Transfer-Encoding")) chunked = value == "chunked";
    if (equalIgnoringCase(name, "Content-Length")) length = true;
  }
  EXPECT_TRUE(chunked) << headers.dump();
  EXPECT_FALSE(length) << headers.dump();
}

namespace {

TEST(TimeLimits, RefusedConnectionNamesTheAddress) {
  int port;
  {
    zuqtest::SilentServer gone;  // a port that was just free
    port = gone.port();
  }
  Client client = New("127.0.0.1:" + std::to_string(port), "ID", "S").value;
  Result<Response> r = internal::Do(client.Bucket("b").value, "DELETE", "k", "", "", {}, nullptr);
  EXPECT_EQ(r.err.message(), "Delete \"http://127.0.0.1:" + std::to_string(port) +
                                 "/b/k\": dial tcp 127.0.0.1:" + std::to_string(port) +
                                 ": connect: connection refused");
  Result<Response> missing = httpGet("http://127.0.0.1:1/", {});
  EXPECT_EQ(missing.err.message(),
            "Get \"http://127.0.0.1:1/\": dial tcp 127.0.0.1:1: connect: connection refused");
}

}  // namespace
}  // namespace zuq
