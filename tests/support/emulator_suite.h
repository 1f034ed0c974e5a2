// A test fixture base for suites that share one emulator: started before the suite's first test
// with the arguments the suite names, stopped after its last test, and reset before each test.
//
//   class Uploads : public zuqtest::EmulatorSuite<Uploads> {
//    public:
//     static std::vector<std::string> emulatorArgs() { return {"--bucket", "b", "--key", "K:S"}; }
//   };
//
// A suite with a SetUp of its own calls ASSERT_NO_FATAL_FAILURE(EmulatorSuite::SetUp()) first.
#ifndef SUPPORT_EMULATOR_SUITE_H_
#define SUPPORT_EMULATOR_SUITE_H_

#include <gtest/gtest.h>

#include <string>

#include "support/emulator_process.h"

namespace zuqtest {

template <typename Suite>
class EmulatorSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    emu_ = EmulatorProcess::Start(Suite::emulatorArgs(), &startError_).release();
  }
  static void TearDownTestSuite() {
    delete emu_;
    emu_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(emu_, nullptr) << startError_;
    ASSERT_TRUE(emu_->reset());
  }

  static inline EmulatorProcess* emu_ = nullptr;
  static inline std::string startError_;
};

}  // namespace zuqtest

#endif  // SUPPORT_EMULATOR_SUITE_H_
