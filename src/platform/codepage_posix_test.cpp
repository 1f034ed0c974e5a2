/*
 * Checks that localeCodePage follows LC_ALL, then restores its earlier value or absence.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/codepage.h"

namespace {

TEST(CodePage, UserLocaleIsReadFromEnvironment) {
  const char* old = getenv("LC_ALL");
  std::string saved = old ? old : "";
  setenv("LC_ALL", "C.UTF-8", 1);
  // Neither C nor C.UTF-8 names a GBK codeset.
  EXPECT_EQ(platform::localeCodePage(), "utf-8");
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(platform::localeCodePage(), "utf-8");
  if (old) {
    setenv("LC_ALL", saved.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

}  // namespace
