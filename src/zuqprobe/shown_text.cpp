#include "zuqprobe/shown_text.h"

#include "platform/text.h"

namespace zuqprobe {

namespace {

bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

void appendEscaped(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

}  // namespace

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      appendEscaped(out, c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const platform::Utf8Char ch = platform::decodeUtf8(text, i);
    if (ch.codePoint == platform::kNotUtf8) {
      // A stray byte: in the range of the 8-bit C1 controls a terminal may act on it.
      if (c <= 0x9F) {
        appendEscaped(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const bool c1 = ch.codePoint <= 0x9F;  // U+0080-U+009F
    for (std::size_t k = 0; k < ch.length; ++k) {
      if (c1) {
        appendEscaped(out, static_cast<unsigned char>(text[i + k]));
      } else {
        out += text[i + k];
      }
    }
    i += ch.length;
  }
  return out;
}

std::string shownNetworkText(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return escapeControls(text);
  // Back to the start of the character the limit falls in (at most three bytes back).
  std::size_t cut = limit;
  while (cut > 0 && limit - cut < 3 && continuation(static_cast<unsigned char>(text[cut]))) --cut;
  return escapeControls(text.substr(0, cut)) + "......(已截断：共" + std::to_string(text.size()) +
         "字节，只显示前" + std::to_string(cut) + "字节)";
}

}  // namespace zuqprobe
