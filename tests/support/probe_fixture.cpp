// The tool tests' common fixture.
#include "support/probe_fixture.h"

#include "zuqprobe/encoding.h"
#include "zuqprobe/globals.h"

namespace zuqtest {

void ProbeTest::SetUp() {
  zuqprobe::resetGlobals();
  zuqprobe::setConsoleEncoding("utf-8");
  oldSink_ = platform::setConsoleSink([this](std::string_view t) { console_.append(t); });
  cwd_ = std::make_unique<TempCwd>();
  dir_ = cwd_->dir();
}

void ProbeTest::TearDown() {
  cwd_.reset();
  platform::setConsoleSink(oldSink_);
  zuqprobe::setConsoleEncoding("");
  zuqprobe::resetGlobals();
}

}  // namespace zuqtest
