// The error report of a failed probe: the "修改建议" section. It prints the advice entries of the
// probe's error record in the order they were added, then, when the record carries an underlying
// error, advice chosen from that error: by code and message for a service error (followed by the
// service error's fields), by the error's text for any other error (followed by the text).
//
// The advice quotes the run globals ENDPOINT, BUCKETNAME and OBJECTNAME, and CNAME chooses
// between two texts. Nothing here fails; write failures are the writer's to ignore.
#ifndef ZUQPROBE_ADVICE_H_
#define ZUQPROBE_ADVICE_H_

#include <string>

#include "zuq/error.h"
#include "zuq/io.h"
#include "zuqprobe/probe_error.h"
#include "zuqprobe/run.h"

namespace zuqprobe {

// Where the report goes. `line` is one call of the report writer with a single text: the console
// shows it when it is not empty, the log file receives it followed by "\r\n". `logRaw` appends
// bytes to the log file alone.
class ReportOut {
 public:
  virtual ~ReportOut() = default;
  virtual void line(const std::string& text) = 0;
  virtual void logRaw(const std::string& bytes) = 0;
};

// The whole section: banner, the record's entries, then the underlying error if there is one.
void ZuqErrorPrint(ReportOut& file, const zuqProbeError& err);

// The same into the run's log through the report writer (outputResultInfo, writeLogRaw).
void ZuqErrorPrint(const Run& run, const zuqProbeError& err);

// The analysis of err.ZuqError, which must be set.
void zuqErrorResultOutput(ReportOut& file, const zuqProbeError& err);

// Advice for a service error: every rule whose code word and message text both occur, or the
// default line when none does.
void helpUserCorrectZuqErr(const std::string& ErrorCode, const std::string& ErrorMessage,
                           ReportOut& file);

// Advice for any other error, from its text; writes nothing when no test holds. After the
// table's lines come those of transportAdvice.
void helpUserCorrectNotZuqErr(const zuq::Error& err, ReportOut& file);

// Plain words for the transport failures users meet, keyed on the library's own wording: a
// certificate this machine does not trust, one made for another name, plain HTTP and TLS on the
// wrong port, a redirect loop. Empty when the text is none of these. (A host that answers but not
// as the storage service is named by the HTTP check, see network.h.)
std::string transportAdvice(const std::string& errorText);

}  // namespace zuqprobe

#endif  // ZUQPROBE_ADVICE_H_
