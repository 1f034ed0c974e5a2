#include "zuqprobe/shown_text.h"

namespace zuqprobe {

namespace {

bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The length of the valid UTF-8 sequence at text[i], or 0 when the byte starts none.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  const unsigned char second = static_cast<unsigned char>(text[i + 1]);
  if (second < lo || second > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (!continuation(static_cast<unsigned char>(text[i + k]))) return 0;
  }
  return n;
}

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
    const std::size_t n = sequenceLength(text, i);
    if (n == 0) {
      // A stray byte: in the range of the 8-bit C1 controls a terminal may act on it.
      if (c <= 0x9F) {
        appendEscaped(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    for (std::size_t k = 0; k < n; ++k) {
      if (c1) {
        appendEscaped(out, static_cast<unsigned char>(text[i + k]));
      } else {
        out += text[i + k];
      }
    }
    i += n;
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
