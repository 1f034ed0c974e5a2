/*
 * On a Linux build, checks that sysInfo reports uname's own values rather than the fallbacks, and
 * hands back one object every call.
 */
#include "platform/sysinfo.h"

#include <gtest/gtest.h>

TEST(SysInfo, LinuxBuildReadsUname) {
  const platform::SysInfo& info = platform::sysInfo();
  EXPECT_EQ(platform::buildOsName(), "linux");
  EXPECT_EQ(info.name, "Linux");
  EXPECT_FALSE(info.release.empty());
  EXPECT_NE(info.release, "-");
  EXPECT_FALSE(info.machine.empty());
  EXPECT_EQ(&info, &platform::sysInfo());  // computed once
}
