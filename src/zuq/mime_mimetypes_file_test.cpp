// The content types of the mime.types files that Linux distributions and web servers keep (on
// Windows, the registry).
#include <gtest/gtest.h>

#include <filesystem>

#include "zuq/mime.h"

namespace zuq {
namespace {

TEST(SystemMimeTypes, ReadsEtcMimeTypes) {
  if (!std::filesystem::exists("/etc/mime.types")) GTEST_SKIP() << "no /etc/mime.types here";
  const MimeRegistry& reg = systemMimeTypes();
  EXPECT_EQ(reg.count(".jpg"), 1u);
  EXPECT_EQ(&reg, &systemMimeTypes());
}

}  // namespace
}  // namespace zuq
