// The tool tests' common fixture.
#include "support/probe_fixture.h"

#include "zuqprobe/globals.h"

namespace zuqtest {

void ProbeTest::SetUp() {
  // Globals are reset both here and in TearDown, so no test inherits state another left.
  zuqprobe::resetGlobals();
  oldSink_ = platform::setConsoleSink([this](std::string_view t) { console_.append(t); });
  cwd_ = std::make_unique<TempCwd>();
  dir_ = cwd_->dir();
}

void ProbeTest::TearDown() {
  // The working directory is restored and the scratch directory removed before the console sink
  // returns.
  cwd_.reset();
  platform::setConsoleSink(oldSink_);
  zuqprobe::resetGlobals();
}

void expectSettledPath(const std::string& got, const std::string& want,
                       const std::regex& defaultName) {
  const std::string native = std::filesystem::path(want).make_preferred().string();
  // Without a trailing "*" the whole path must match; with one, only the prefix must match, and
  // the rest must match defaultName.
  if (native.back() != '*') {
    EXPECT_EQ(got, native);
    return;
  }
  const std::string prefix = native.substr(0, native.size() - 1);
  ASSERT_EQ(got.substr(0, prefix.size()), prefix);
  EXPECT_TRUE(std::regex_match(got.substr(prefix.size()), defaultName)) << got;
}

}  // namespace zuqtest
