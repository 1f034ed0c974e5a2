// zuqprobe: checks that this machine can reach the ZUQ object storage service, upload to it and
// download from it, and writes what it found to a log file for support staff.
#include <string>
#include <vector>

#include "platform/args.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "zuq/cancel.h"
#include "zuqprobe/cli.h"
#include "zuqprobe/console.h"
#include "zuqprobe/driver.h"
#include "zuqprobe/globals.h"

int main(int argc, char** argv) {
  using namespace zuqprobe;
  platform::openMissingStandardStreams();
  platform::keepRunningWhenOutputCloses();
  resetGlobals();
  const std::vector<std::string> args = platform::programArguments(argc, argv);

  // Standard output, for everything the program prints.
  ProgramConsole console;
  zuqProbe probe;
  const OptionParser::Outcome outcome = parseCommandLine(args, probe);
  if (outcome.exit) {
    console.write(outcome.output);
    return outcome.status;
  }
  if (probe.version) {
    console.writeLine(kVersionText);
    return 0;
  }
  setRunGlobals(probe);
  // Ctrl-C, SIGTERM or a closed terminal ends the transfer or command under way; the probe then
  // cleans up as after any failure.
  platform::onInterrupt(zuq::CancelTransfers);
  probeMain(probe, args, console);
  return platform::interruptExitStatus();
}
