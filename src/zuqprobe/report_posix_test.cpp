// The basic information names the system the program was built for.
#include <gtest/gtest.h>

#include "zuqprobe/report.h"

namespace {

TEST(EnvInfoPosix, NamesTheOperatingSystemAndProcessor) {
  zuq::StringWriter log;
  zuqprobe::getEnvInfo(log, {"zuqprobe"});
  EXPECT_NE(log.out.find("\r\nOperating System:linux_amd64\r\n"), std::string::npos) << log.out;
}

}  // namespace
