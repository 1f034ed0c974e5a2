
#include <windows.h>

#include "platform/codepage.h"
#include "platform/text.h"

namespace platform {

std::string codePageCommand() { return "chcp"; }

std::string localeCodePage() {
  UINT cp = GetConsoleOutputCP();
  if (cp == 0) cp = GetACP();  // no console attached
  return cp == 936 ? "gbk" : "utf-8";
}

namespace {

constexpr char kSubstitute = 0x1A;

}  // namespace

// Character by character through the system's table of code page 936, so that every character
// the table lacks, one outside the BMP included, becomes exactly one substitute byte.
std::string utf8ToGbk(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto [c, len] = decodeUtf8(text, i);
    if (c == kNotUtf8) {
      out += kSubstitute;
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
    i += len;
  }
  return out;
}

}  // namespace platform
