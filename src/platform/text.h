// Byte-level text helpers every layer shares: reading one UTF-8 character and trimming ASCII
// white space. Pure functions, safe from several threads.
#ifndef PLATFORM_TEXT_H_
#define PLATFORM_TEXT_H_

#include <cstddef>
#include <string_view>

namespace platform {

// The code point decodeUtf8 gives for bytes that start no valid character.
inline constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

struct Utf8Char {
  char32_t codePoint;  // kNotUtf8 when invalid
  std::size_t length;  // bytes it takes; 1 when invalid
};

// Decodes the UTF-8 character that starts at text[pos] (pos < text.size()). Only the shortest
// form of a code point up to U+10FFFF that is not a surrogate is valid; an overlong form, a
// surrogate, a value above U+10FFFF, a sequence cut short or broken by a non-continuation byte,
// a stray continuation byte and the bytes C0, C1, F5-FF give {kNotUtf8, 1}, so that a caller
// treats the first byte on its own and goes on with the next.
Utf8Char decodeUtf8(std::string_view text, std::size_t pos);

// Space, tab, LF, VT, FF and CR.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// `text` without the leading and trailing bytes that are in `chars`.
std::string_view trimAscii(std::string_view text, std::string_view chars = kAsciiSpace);

}  // namespace platform

#endif  // PLATFORM_TEXT_H_
