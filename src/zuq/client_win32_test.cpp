// The User-Agent on Windows, where a plain machine (and Wine) has no uname to name the system.
#include <gtest/gtest.h>

#include "platform/sysinfo.h"
#include "zuq/conf.h"
#include "zuq/version.h"

namespace zuq {
namespace {

TEST(Config, UserAgentNamesTheBuildWithoutUname) {
  if (platform::sysInfo().name != "windows") {
    GTEST_SKIP() << "a uname program on the search path names this system";
  }
  const std::string& ua = userAgent();
  const std::string prefix = "vexmor-sdk-cpp/" ZUQ_VERSION " (windows/-/amd64;gcc";
  ASSERT_EQ(ua.rfind(prefix, 0), 0u) << ua;
  ASSERT_EQ(ua.back(), ')');
  EXPECT_LT(prefix.size() + 1, ua.size()) << "compiler version";
  EXPECT_EQ(ua.find(' ', prefix.size()), std::string::npos) << ua;
}

}  // namespace
}  // namespace zuq
