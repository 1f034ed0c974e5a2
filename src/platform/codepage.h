// The console's code page and the conversion of UTF-8 text to GBK (Windows code page 936).
#ifndef PLATFORM_CODEPAGE_H_
#define PLATFORM_CODEPAGE_H_

#include <string>
#include <string_view>

namespace platform {

// The command whose output names the console's code page ("chcp" on Windows), or "" on a
// system without one, where localeCodePage() decides.
std::string codePageCommand();

// "gbk" when the user's locale (LC_ALL, LC_CTYPE, LANG) uses a GBK-family character set,
// otherwise "utf-8". Reads the locale without changing this process's own locale. On Windows:
// "gbk" when the console's output code page (or, without a console, the ANSI one) is 936.
std::string localeCodePage();

// "gbk" for the codeset names GBK, GB2312, GB18030 and CP936 (any case), otherwise "utf-8".
std::string codePageForCodeset(std::string_view codeset);

// Converts UTF-8 text to GBK bytes: ASCII stays one byte, a character GBK has becomes its two
// bytes (lead byte first), and every character GBK lacks becomes the single byte 0x1A, as does
// each byte that is not part of valid UTF-8. Never fails. Safe from several threads.
std::string utf8ToGbk(std::string_view text);

}  // namespace platform

#endif  // PLATFORM_CODEPAGE_H_
