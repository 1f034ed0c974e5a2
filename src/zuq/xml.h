// Internal. Decoding the service's XML documents: named child elements of one root element into
// the fields of a record, and the service's error document into a ServiceError. The document
// parser is the system's (pugixml, or XmlLite on Windows); calls are safe from any thread.
#ifndef ZUQ_XML_H_
#define ZUQ_XML_H_

#include <cstdint>
#include <string>
#include <vector>

#include "zuq/error.h"
#include "zuq/io.h"

namespace zuq {

// Decodes the service's error document; StatusCode and RequestID come from the answer.
Result<ServiceError> serviceErrFromXML(const std::string& body, int statusCode,
                                       const std::string& requestID);

// One field of a record read from an XML document by its element name.
struct XmlField {
  std::string element;
  std::string* text = nullptr;
  int64_t* number = nullptr;
};
// Reads `body` to its end (at most kMaxKeptAnswer bytes) and decodes the document: the root element
// must be `root`; each listed child element fills its field; other elements are ignored.
Error xmlUnmarshal(Reader& body, const std::string& root, const std::vector<XmlField>& fields);
Error xmlUnmarshal(const std::string& body, const std::string& root,
                   const std::vector<XmlField>& fields);
// Stores an element's text in its field; a number field takes a decimal integer (surrounding
// white space allowed) and fails with the integer-parse error otherwise.
Error setXmlField(const XmlField& field, const std::string& text);

}  // namespace zuq

#endif  // ZUQ_XML_H_
