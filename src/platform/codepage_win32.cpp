
#include <windows.h>

#include "platform/codepage.h"

namespace platform {

std::string codePageCommand() { return "chcp"; }

std::string localeCodePage() {
  UINT cp = GetConsoleOutputCP();
  if (cp == 0) cp = GetACP();  // no console attached
  return cp == 936 ? "gbk" : "utf-8";
}

namespace {

constexpr char kSubstitute = 0x1A;

// Decodes the UTF-8 character at p (at most `left` bytes). Returns its length and sets *cp, or
// returns 0 for a byte that does not start a valid, shortest-form sequence.
size_t decodeUtf8(const unsigned char* p, size_t left, char32_t* cp) {
  if (p[0] < 0x80) {
    *cp = p[0];
    return 1;
  }
  size_t len;
  char32_t c, min;
  if ((p[0] & 0xE0) == 0xC0) {
    len = 2, c = p[0] & 0x1F, min = 0x80;
  } else if ((p[0] & 0xF0) == 0xE0) {
    len = 3, c = p[0] & 0x0F, min = 0x800;
  } else if ((p[0] & 0xF8) == 0xF0) {
    len = 4, c = p[0] & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (len > left) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *cp = c;
  return len;
}

}  // namespace

// Character by character through the system's table of code page 936, so that every character
// the table lacks, one outside the BMP included, becomes exactly one substitute byte.
std::string utf8ToGbk(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    char32_t c = 0;
    size_t len = decodeUtf8(p, left, &c);
    if (len == 0) {
      out += kSubstitute;
      len = 1;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c > 0xFFFF) {
      out += kSubstitute;
    } else {
      wchar_t wc = static_cast<wchar_t>(c);
      char bytes[4];
      BOOL usedDefault = FALSE;
      int n = WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, &wc, 1, bytes, sizeof bytes, nullptr,
                                  &usedDefault);
      if (n <= 0 || usedDefault) {
        out += kSubstitute;
      } else {
        out.append(bytes, static_cast<size_t>(n));
      }
    }
    p += len;
    left -= len;
  }
  return out;
}

}  // namespace platform
