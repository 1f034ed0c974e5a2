// The probe driver: creates the log file, runs the requested probes and prints their results.
#ifndef ZUQPROBE_DRIVER_H_
#define ZUQPROBE_DRIVER_H_

#include "zuqprobe/cli.h"

namespace zuqprobe {

// Runs the probes the record asks for; prints the usage text when it asks for none.
void probeMain(const zuqProbe& p);

}  // namespace zuqprobe

#endif  // ZUQPROBE_DRIVER_H_
