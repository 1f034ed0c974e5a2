/*
 * Builds the texts of the error kinds. A service error lists its status, code, message and request
 * id. An unexpected status names the received code and each allowed one with its reason phrase.
 * Error::message dispatches over whichever kind is held.
 */
#include "zuq/error.h"

namespace zuq {

std::string ServiceError::Error() const {
  return "zuq: service returned error: StatusCode=" + std::to_string(StatusCode) +
         ", ErrorCode=" + Code + ", ErrorMessage=" + Message + ", RequestId=" + RequestID;
}

namespace {
std::string codeAndPhrase(int code) { return std::to_string(code) + " " + statusText(code); }
}  // namespace

std::string UnexpectedStatusCodeError::Error() const {
  std::string expected;
  for (size_t i = 0; i < allowed.size(); ++i) {
    // Allowed codes {204, 200} read as "204 No Content or 200 OK".
    if (i > 0) expected += " or ";
    expected += codeAndPhrase(allowed[i]);
  }
  return "zuq: status code from service response is " + codeAndPhrase(got) +
         "; was expecting " + expected;
}

std::string Error::message() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return ""; }
    std::string operator()(const TextError& e) const { return e.text; }
    std::string operator()(const ServiceError& e) const { return e.Error(); }
    std::string operator()(const UnexpectedStatusCodeError& e) const { return e.Error(); }
  };
  return std::visit(Visitor{}, v_);
}

}  // namespace zuq
