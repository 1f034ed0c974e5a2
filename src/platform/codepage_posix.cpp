#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include "platform/codepage.h"
#include "platform/text.h"

namespace platform {

std::string codePageCommand() { return ""; }

std::string localeCodePage() {
  // A locale object of its own, so the process-wide locale that other code relies on stays "C".
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return "utf-8";
  std::string codeset = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  return codePageForCodeset(codeset);
}

namespace {

constexpr char kSubstitute = 0x1A;

// Used when the converter is missing: ASCII is the same in GBK, everything else is unknown.
std::string asciiOnly(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = decodeUtf8(text, i);
    out += c.codePoint < 0x80 ? static_cast<char>(c.codePoint) : kSubstitute;
    i += c.length;
  }
  return out;
}

// Converts a run of text that holds no character outside the BMP, appending to out.
void convertRun(iconv_t cd, std::string_view text, std::string& out) {
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buf[4096];
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, static_cast<size_t>(o - buf));
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ (a character GBK lacks, or invalid UTF-8) or EINVAL (a sequence cut short at the
    // end): one substitute for that character, then go on after it.
    size_t len = decodeUtf8(std::string_view(in, inLeft), 0).length;
    out += kSubstitute;
    in += len;
    inLeft -= len;
  }
}

}  // namespace

std::string utf8ToGbk(std::string_view text) {
  iconv_t cd = iconv_open("CP936", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return asciiOnly(text);

  // GBK has no character outside the BMP, and iconv drops some of them (the tag characters)
  // without a word, so each four-byte character is replaced here and iconv sees the runs between.
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    if (p[i] >= 0xF0 && decodeUtf8(text, i).length == 4) {
      convertRun(cd, text.substr(start, i - start), out);
      out += kSubstitute;
      i += 4;
      start = i;
    } else {
      ++i;
    }
  }
  convertRun(cd, text.substr(start), out);
  iconv_close(cd);
  return out;
}

}  // namespace platform
