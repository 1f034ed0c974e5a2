// What the libcurl transport does its own way: a body of unannounced length goes chunked, a
// refused connection reads as the POSIX socket error, and a cancellation wakes every exchange
// waiting on the network at once.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "support/loopback.h"
#include "support/scratch.h"
#include "support/transport_fixture.h"
#include "zuq/cancel.h"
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

// Requests waiting for answers that no limit of theirs will end soon all end as soon as the run
// is cancelled, not at some later look at the cancellation.
TEST(Cancellation, EndsEveryWaitingExchangeAtOnce) {
  using Clock = std::chrono::steady_clock;
  zuqtest::SilentServer server;
  ASSERT_TRUE(server.ok());
  Bucket b = New("127.0.0.1:" + std::to_string(server.port()), "ID", "S").value.Bucket("b").value;
  constexpr int kWaiting = 16;
  std::vector<Clock::time_point> ended(kWaiting);
  std::vector<std::string> errors(kWaiting);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiting; ++i) {
    threads.emplace_back([&, i] {
      Result<Response> r = internal::Do(b, "GET", "k" + std::to_string(i), "", "", {}, nullptr);
      ended[i] = Clock::now();
      errors[i] = r.err.message();
    });
    // Started apart, so that a wait cut into slices would have its slices out of step with the
    // others': then one of them would notice the cancellation only most of a slice late.
    std::this_thread::sleep_for(std::chrono::milliseconds(13));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // all sent, all waiting
  const Clock::time_point cancelled = Clock::now();
  CancelTransfers();
  for (auto& t : threads) t.join();
  ResumeTransfers();
  for (int i = 0; i < kWaiting; ++i) {
    EXPECT_TRUE(contains(errors[i], kCancelledText)) << errors[i];
    EXPECT_LT(ended[i] - cancelled, std::chrono::milliseconds(120)) << i;
  }
}

}  // namespace
}  // namespace zuq
