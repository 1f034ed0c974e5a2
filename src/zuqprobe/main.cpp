// zuqprobe: checks that this machine can reach the ZUQ object storage service, upload to it and
// download from it, and writes what it found to a log file for support staff.
#include <string>
#include <vector>

#include "platform/args.h"
#include "platform/console.h"
#include "zuqprobe/cli.h"
#include "zuqprobe/driver.h"
#include "zuqprobe/globals.h"

int main(int argc, char** argv) {
  using namespace zuqprobe;
  platform::keepRunningWhenOutputCloses();
  resetGlobals();
  std::vector<std::string> args = platform::programArguments(argc, argv);
  setProcessArgs(args);

  zuqProbe probe;
  const OptionParser::Outcome outcome = parseCommandLine(args, probe);
  if (outcome.exit) {
    platform::writeConsole(outcome.output);
    return outcome.status;
  }
  if (probe.version) {
    platform::writeConsoleLine(kVersionText);
    return 0;
  }
  setRunGlobals(probe);
  probeMain(probe);
  return 0;
}
