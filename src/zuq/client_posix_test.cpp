// The User-Agent on a POSIX system, whose uname names it.
#include <gtest/gtest.h>

#include "zuq/conf.h"
#include "zuq/version.h"

namespace zuq {
namespace {

TEST(Config, UserAgentNamesSystemAndCompiler) {
  const std::string& ua = userAgent();
  const std::string prefix = "vexmor-sdk-cpp/" ZUQ_VERSION " (Linux/";
  ASSERT_EQ(ua.rfind(prefix, 0), 0u) << ua;
  ASSERT_EQ(ua.back(), ')');
  std::string inside = ua.substr(prefix.size(), ua.size() - prefix.size() - 1);
  size_t slash = inside.find('/');
  size_t semi = inside.find(';');
  ASSERT_NE(slash, std::string::npos) << ua;
  ASSERT_NE(semi, std::string::npos) << ua;
  EXPECT_LT(0u, slash);                // release
  EXPECT_LT(slash + 1, semi);          // machine
  EXPECT_LT(semi + 1, inside.size());  // compiler version
  EXPECT_EQ(inside.find(' '), std::string::npos) << ua;
}

}  // namespace
}  // namespace zuq
