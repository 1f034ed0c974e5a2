// The object name of a --src file on a system where "\" is an ordinary character of file names.
#include <gtest/gtest.h>

#include <fstream>

#include "support/scratch.h"
#include "zuqprobe/globals.h"
#include "zuqprobe/upload_probe.h"
#include "zuqprobeinterface/logfile.h"

namespace {

TEST(UploadObjectNamePosix, ABackslashIsNoSeparator) {
  zuqtest::TempCwd cwd("zuqupload");
  std::ofstream("C:\\dir\\a.txt") << "b";  // one file name
  zuqprobeinterface::LogFile seam;
  zuq::StringWriter log;
  zuqprobe::UploadTarget t = zuqprobe::uploadArgumentCheck(seam, "ep", "id", "secret", "bucket",
                                                           "C:\\dir\\a.txt", "", log);
  EXPECT_FALSE(t.err);
  EXPECT_EQ(t.argFilePath, "C:\\dir\\a.txt");
  EXPECT_EQ(t.argObjectName, "C:\\dir\\a.txt");
  zuqprobe::resetGlobals();
}

}  // namespace
