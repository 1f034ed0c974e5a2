#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include "platform/codepage.h"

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

// Length of the UTF-8 sequence starting at p (at most `left` bytes), or 1 for a byte that does
// not start a valid sequence, so that it is replaced on its own. Overlong forms, surrogates and
// values above U+10FFFF are not valid: each of their bytes is replaced.
size_t utf8SequenceLength(const unsigned char* p, size_t left) {
  size_t len = p[0] < 0x80             ? 1
               : (p[0] & 0xE0) == 0xC0 ? 2
               : (p[0] & 0xF0) == 0xE0 ? 3
               : (p[0] & 0xF8) == 0xF0 ? 4
                                       : 1;
  if (len > left) return 1;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 1;
  }
  // The second byte's range decides the shortest-form and range limits.
  if ((p[0] == 0xC0 || p[0] == 0xC1) || (p[0] == 0xE0 && p[1] < 0xA0) ||
      (p[0] == 0xED && p[1] > 0x9F) || (p[0] == 0xF0 && p[1] < 0x90) ||
      (p[0] == 0xF4 && p[1] > 0x8F) || p[0] > 0xF4) {
    return 1;
  }
  return len;
}

// Used when the converter is missing: ASCII is the same in GBK, everything else is unknown.
std::string asciiOnly(std::string_view text) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    size_t len = utf8SequenceLength(p, left);
    out += p[0] < 0x80 ? static_cast<char>(p[0]) : kSubstitute;
    p += len;
    left -= len;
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
    size_t len = utf8SequenceLength(reinterpret_cast<const unsigned char*>(in), inLeft);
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
    if (p[i] >= 0xF0 && utf8SequenceLength(p + i, text.size() - i) == 4) {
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
