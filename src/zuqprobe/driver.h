// The probe driver: creates the log file, runs the requested probes and prints their results.
#ifndef ZUQPROBE_DRIVER_H_
#define ZUQPROBE_DRIVER_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zuq/io.h"
#include "zuqprobe/cli.h"
#include "zuqprobe/console.h"
#include "zuqprobe/probe_error.h"
#include "zuqprobe/run.h"
#include "zuqprobeinterface/filesystem.h"

namespace zuqprobe {

// What the driver calls. The program uses defaultProbeFunctions(); tests put doubles in.
struct ProbeFunctions {
  using FileSystem = zuqprobeinterface::IFileSystem;

  // A new seam, one for the log file and the download and one for the upload.
  std::function<std::unique_ptr<FileSystem>()> newFileSystem;
  // Download by URL: seam, url, save path, check address, the run.
  std::function<ProbeResult(FileSystem&, const std::string&, const std::string&, const std::string&,
                            const Run&)>
      downloadByUrl;
  // Download by object name: key id, key secret, bucket, endpoint, object, save path, check
  // address, the run.
  std::function<ProbeResult(const std::string&, const std::string&, const std::string&,
                            const std::string&, const std::string&, const std::string&,
                            const std::string&, const Run&)>
      downloadByName;
  // Upload: seam, key id, key secret, bucket, endpoint, object, source path, mode, check
  // address, the run.
  std::function<ProbeResult(FileSystem&, const std::string&, const std::string&, const std::string&,
                            const std::string&, const std::string&, const std::string&,
                            const std::string&, const std::string&, const Run&)>
      upload;
  // The error report of a failed probe, to the console and the run's log.
  std::function<void(const Run&, const zuqProbeError&)> errorReport;
};

// The program's own seam, probes and error report.
ProbeFunctions defaultProbeFunctions();

// Runs the probes the record asks for with the program's functions, quoting the command line
// `args` (program path first) in the log and printing to `console`; prints the usage text when it
// asks for none. The run (the console, its log, the log's code page, the records of its requests
// and network checks) lives from the log's creation to the return.
void probeMain(const zuqProbe& p, const std::vector<std::string>& args, Console& console);

// The same with the given functions.
void probeMain(const zuqProbe& p, const ProbeFunctions& f, const std::vector<std::string>& args,
               Console& console = programConsole());

}  // namespace zuqprobe

#endif  // ZUQPROBE_DRIVER_H_
