#include "platform/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace platform {
namespace {

// The texts file errors end in on every system ("open PATH: no such file or directory").
TEST(ErrnoText, LowerCaseMessageOfTheCLibrary) {
  EXPECT_EQ(errnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(errnoText(EACCES), "permission denied");
  EXPECT_EQ(errnoText(EEXIST), "file exists");
}

}  // namespace
}  // namespace platform
