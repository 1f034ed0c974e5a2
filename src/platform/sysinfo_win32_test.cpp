// windows.h first: the other system headers rely on its types.
// clang-format off
#include <windows.h>
// clang-format on
#include <gtest/gtest.h>

#include "platform/sysinfo.h"

// Without a uname program on the search path, as on a plain Windows machine, every fact falls
// back: the build's system and processor, and "-" for the release.
TEST(WindowsSysInfo, FallsBackWithoutUname) {
  EXPECT_EQ(platform::buildOsName(), "windows");
  EXPECT_EQ(platform::buildArchName(), "amd64");
  wchar_t old[32768];
  DWORD n = GetEnvironmentVariableW(L"PATH", old, 32768);
  SetEnvironmentVariableW(L"PATH", L"C:\\zuq-no-such-directory");
  const platform::SysInfo& info = platform::sysInfo();
  SetEnvironmentVariableW(L"PATH", n > 0 ? old : nullptr);
  EXPECT_EQ(info.name, "windows");
  EXPECT_EQ(info.release, "-");
  EXPECT_EQ(info.machine, "amd64");
}
