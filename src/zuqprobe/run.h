// One run of the tool: what its steps share, made once by the driver and handed to each probe and
// each step that prints, writes the log, keeps request records or asks whether to go on. Nothing
// of a run lives anywhere else, except the run globals that the report quotes.
//
// A step called with nothing but a log gets a run of that log alone: the program's console, UTF-8
// text, no requests or network checks kept, interrupted when the client's transfers are
// cancelled. Main thread only; the records take calls from the client's threads as well.
#ifndef ZUQPROBE_RUN_H_
#define ZUQPROBE_RUN_H_

#include <memory>
#include <string>
#include <utility>

#include "zuq/cancel.h"
#include "zuq/io.h"
#include "zuqprobe/console.h"

namespace zuqprobe {

class TransferRecords;
class NetworkDetails;
class ActivityLine;

struct Run {
  Run(zuq::Writer& log, std::string codePage = "utf-8",  // NOLINT: a log alone is a run
      Console& console = programConsole())
      : log(log), codePage(std::move(codePage)), console(console) {}

  // The log file; text bound for it goes through outputResultInfo or writeLog.
  zuq::Writer& log;
  // The code page of the log's text, "gbk" or "utf-8" (consoleEncoding(), asked once per run).
  std::string codePage;
  // Where progress texts, marks and the report's first lines are printed.
  Console& console;
  // The requests that the log's transfer section shows; null keeps none.
  std::shared_ptr<TransferRecords> records;
  // The hosts of the log's network section; null checks none.
  NetworkDetails* network = nullptr;
  // What the network stage is doing, on a terminal's standard error; null shows nothing.
  ActivityLine* activity = nullptr;
  // Whether the run has been interrupted (Ctrl-C, SIGTERM, a closed terminal).
  bool (*interrupted)() = zuq::TransfersCancelled;
};

}  // namespace zuqprobe

#endif  // ZUQPROBE_RUN_H_
