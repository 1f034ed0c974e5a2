/*
 * Checks that a sink captures text verbatim and that stdout gets bytes otherwise.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

namespace {

TEST(Console, SinkReceivesTextAndLines) {
  std::string seen;
  platform::ConsoleSink old = platform::setConsoleSink([&](std::string_view t) { seen.append(t); });
  platform::writeConsole("中文......");
  platform::writeConsoleLine("[√]");
  // The "\r\n" passes through unchanged; one line feed is appended.
  platform::writeConsoleLine("\r\n");
  // Restoring the empty sink lets the next test reach standard output.
  platform::setConsoleSink(old);
  EXPECT_EQ(seen, "中文......[√]\n\r\n\n");
}

TEST(Console, WritesBytesToStandardOutput) {
  testing::internal::CaptureStdout();
  platform::writeConsole("abc");
  platform::writeConsoleLine("中");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "abc中\n");
}

}  // namespace
