// zuqProbeError: what a failed probe stage hands up. Suggestion maps a short title naming the
// failed check to advice quoting the user's value; ZuqError holds the underlying error, if any.
#ifndef ZUQPROBE_PROBE_ERROR_H_
#define ZUQPROBE_PROBE_ERROR_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zuq/error.h"

namespace zuqprobe {

class zuqProbeError {
 public:
  zuqProbeError() = default;
  zuqProbeError(std::string title, std::string advice) { add(std::move(title), std::move(advice)); }
  explicit zuqProbeError(zuq::Error err) : ZuqError(std::move(err)) {}

  // Adds an entry; a later entry under the same title replaces the earlier one in place.
  void add(std::string title, std::string advice) {
    for (auto& entry : Suggestion) {
      if (entry.first == title) {
        entry.second = std::move(advice);
        return;
      }
    }
    Suggestion.emplace_back(std::move(title), std::move(advice));
  }

  // Always the empty text: the record is reported only by the error report.
  std::string Error() const { return ""; }

  std::vector<std::pair<std::string, std::string>> Suggestion;  // in insertion order
  zuq::Error ZuqError;                                          // ok() when there is none
};

// The outcome of a stage or probe: nullopt on success.
using ProbeResult = std::optional<zuqProbeError>;

}  // namespace zuqprobe

#endif  // ZUQPROBE_PROBE_ERROR_H_
