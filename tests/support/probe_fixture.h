// The common fixture of the tool's tests: the run globals reset, a UTF-8 console whose text is
// collected in console_ instead of printed, and a fresh temporary working directory dir_ (named
// after the test); everything is put back after the test.
//
//   class UploadProbeTest : public zuqtest::ProbeTest {};
//
// A suite with a SetUp or TearDown of its own calls ProbeTest's first (SetUp) or last (TearDown).
#ifndef SUPPORT_PROBE_FIXTURE_H_
#define SUPPORT_PROBE_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "platform/console.h"
#include "support/scratch.h"

namespace zuqtest {

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string console_;
  std::filesystem::path dir_;

 private:
  platform::ConsoleSink oldSink_;
  std::unique_ptr<TempCwd> cwd_;
};

// Checks a local path the tool settled on against `want`, which is written with "/" (a separator
// on every system; the tool answers with this system's own) and whose trailing "*", if any,
// stands for a default file name that matches `defaultName`.
void expectSettledPath(const std::string& got, const std::string& want,
                       const std::regex& defaultName);

}  // namespace zuqtest

#endif  // SUPPORT_PROBE_FIXTURE_H_
