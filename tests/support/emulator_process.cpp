// What the admin shorthands have in common on every platform.
#include "support/emulator_process.h"

#include "zuq/url.h"

namespace zuqtest {

bool EmulatorProcess::reset() const { return admin("POST", "reset").status == 200; }

bool EmulatorProcess::addFault(const std::string& json) const {
  return admin("POST", "fault", "", json).status == 200;
}

EmulatorProcess::Answer EmulatorProcess::object(const std::string& bucket,
                                                const std::string& key) const {
  return admin("GET", "object", "bucket=" + escapeQuery(bucket) + "&key=" + escapeQuery(key));
}

std::string escapeQuery(const std::string& s) { return zuq::QueryEscape(s); }

}  // namespace zuqtest
