// XML decoding of the service's documents over pugixml.
#include <pugixml.hpp>

#include "zuq/xml.h"

namespace zuq {

Error xmlUnmarshal(const std::string& body, const std::string& root,
                   const std::vector<XmlField>& fields) {
  try {
    pugi::xml_document doc;
    // parse_ws_pcdata keeps white-space-only text nodes, so "<N> </N>" gives " " rather than
    // nothing.
    pugi::xml_parse_result parsed =
        doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!parsed) {
      // A body with no element at all, such as an empty one, reports "EOF".
      if (parsed.status == pugi::status_no_document_element) return Error::Text("EOF");
      return Error::Text("XML syntax error at byte " + std::to_string(parsed.offset) + ": " +
                         parsed.description());
    }
    pugi::xml_node top = doc.document_element();
    if (root != top.name()) {
      return Error::Text("expected element type <" + root + "> but have <" + top.name() + ">");
    }
    // Only direct children of the root are read. A repeated child is stored again, so the last one
    // wins. One child fills every field that lists its name.
    for (pugi::xml_node child = top.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      for (const XmlField& field : fields) {
        if (field.element != child.name()) continue;
        std::string text;
        for (pugi::xml_node part = child.first_child(); part; part = part.next_sibling()) {
          // The child's own plain and CDATA text are joined, and text inside nested elements is
          // skipped, so "<C>A<b>x</b>B</C>" gives "AB".
          if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) {
            text += part.value();
          }
        }
        if (Error err = setXmlField(field, text)) return err;
      }
    }
    return Error();
  } catch (const std::exception& e) {
    return Error::Text(std::string("zuq: XML decoding failed: ") + e.what());
  }
}

}  // namespace zuq
