#include <gtest/gtest.h>

#include "support/loopback.h"
#include "zuq/netfacts.h"

namespace zuq {
namespace {

TEST(GatherNetFacts, AHandshakeWithAServerThatNeverAnswersEndsAtItsLimit) {
  zuqtest::SilentServer silent;
  ASSERT_TRUE(silent.ok());
  NetFactsLimits limits;
  limits.handshake = std::chrono::milliseconds(300);
  HostNetFacts f = GatherNetFacts("127.0.0.1", silent.port(), true, limits);
  ASSERT_TRUE(f.tls.attempted);
  EXPECT_NE(f.tls.error, "");
  EXPECT_TRUE(f.tls.chain.empty());
  EXPECT_FALSE(f.tls.verified);
}

}  // namespace
}  // namespace zuq
