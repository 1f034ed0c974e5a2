// A file name taken from a URL on Windows: "\" and a drive name would lead out of the save
// directory, so such a name is not used as it is.
#include <gtest/gtest.h>

#include "zuqprobe/url_download.h"

namespace {

TEST(IsPlainFileNameWin32, BackslashesAndDrivesAreNotPlain) {
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"a.txt", true},       {"报告.pdf", true}, {"a\\b", false},           {"..\\evil.exe", false},
      {"C:evil.exe", false}, {"\\x", false},     {"\\\\host\\s\\x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zuqprobe::isPlainFileName(c.name), c.plain);
  }
}

TEST(IsPlainFileNameWin32, ATraversingNameGetsTheDefaultName) {
  // "http://h/x%5C..%5C..%5Cevil.exe" decodes to the name "x\..\..\evil.exe".
  zuqprobe::LocalPathResult r =
      zuqprobe::zuqDownloadUrlNotNil("h.localhost", "x\\..\\..\\evil.exe", "", true);
  ASSERT_FALSE(r.err.has_value());
  EXPECT_EQ(r.localPath.find("evil"), std::string::npos) << r.localPath;
  EXPECT_NE(r.localPath.find("urlDownload"), std::string::npos) << r.localPath;
}

}  // namespace
