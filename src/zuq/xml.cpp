// What XML decoding shares across parsers: the service's error document, reading a body for the
// parser, and storing an element's text in its field.
#include "zuq/xml.h"

#include <charconv>

#include "zuq/response.h"

namespace zuq {

// XMLName and StatusCode are set only after decoding succeeds, so a failed decode returns
// StatusCode at its default, as the unclosed-document test expects.
Result<ServiceError> serviceErrFromXML(const std::string& body, int statusCode,
                                       const std::string& requestID) {
  ServiceError srv;
  Error err = xmlUnmarshal(body, "Error",
                           {{"Code", &srv.Code},
                            {"Message", &srv.Message},
                            {"RequestId", &srv.RequestID},
                            {"HostId", &srv.HostID}});
  if (err) return {srv, err};
  srv.XMLName = "Error";
  srv.StatusCode = statusCode;
  // Replaces any RequestId element from the body with the caller's request ID.
  srv.RequestID = requestID;
  return {srv, Error()};
}

Error xmlUnmarshal(Reader& body, const std::string& root, const std::vector<XmlField>& fields) {
  Result<std::string> all = readAtMost(body, kMaxKeptAnswer);
  if (!all.ok()) return all.err;
  // A body that comes back longer than kMaxKeptAnswer is refused before any parsing.
  if (all.value.size() > kMaxKeptAnswer) {
    return Error::Text("zuq: the document is too large to keep: more than 1 MiB");
  }
  return xmlUnmarshal(all.value, root, fields);
}

Error setXmlField(const XmlField& field, const std::string& text) {
  // The text is stored before the number is parsed, so a field with both pointers keeps the text
  // even when parsing fails.
  if (field.text != nullptr) *field.text = text;
  if (field.number != nullptr) {
    size_t b = text.find_first_not_of(" \t\r\n");
    size_t e = text.find_last_not_of(" \t\r\n");
    // " 42 " trims to "42" (b=1, e=2); all white space leaves digits empty, which from_chars
    // rejects.
    std::string digits = b == std::string::npos ? "" : text.substr(b, e - b + 1);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Also rejects a leading "+", trailing characters as in "1x", and values outside int64_t.
    if (ec != std::errc() || end != digits.data() + digits.size()) {
      return Error::Text("strconv.ParseInt: parsing \"" + digits + "\": invalid syntax");
    }
    *field.number = value;
  }
  return Error();
}

}  // namespace zuq
