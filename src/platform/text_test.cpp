#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::kNotUtf8;

TEST(DecodeUtf8, Table) {
  struct Case {
    std::string text;
    size_t pos;
    char32_t want;
    size_t length;
  } cases[] = {
      {"a", 0, 'a', 1},
      {std::string(1, '\0'), 0, 0, 1},
      {"x\x7F", 1, 0x7F, 1},
      {"\xC2\x80", 0, 0x80, 2},
      {"\xDF\xBF", 0, 0x7FF, 2},
      {"\xE0\xA0\x80", 0, 0x800, 3},
      {"a中b", 1, 0x4E2D, 3},
      {"\xED\x9F\xBF", 0, 0xD7FF, 3},  // last before the surrogates
      {"\xEE\x80\x80", 0, 0xE000, 3},  // first after them
      {"\xF0\x90\x80\x80", 0, 0x10000, 4},
      {"\xF0\x9F\x98\x80", 0, 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},
      // Overlong forms.
      {"\xC0\x80", 0, kNotUtf8, 1},
      {"\xC1\xBF", 0, kNotUtf8, 1},
      {"\xE0\x9F\xBF", 0, kNotUtf8, 1},
      {"\xF0\x8F\xBF\xBF", 0, kNotUtf8, 1},
      // Surrogates.
      {"\xED\xA0\x80", 0, kNotUtf8, 1},
      {"\xED\xBF\xBF", 0, kNotUtf8, 1},
      // Beyond U+10FFFF, and lead bytes that could only start such a value.
      {"\xF4\x90\x80\x80", 0, kNotUtf8, 1},
      {"\xF5\x80\x80\x80", 0, kNotUtf8, 1},
      {"\xFF", 0, kNotUtf8, 1},
      // Cut short by the end, or by a byte that does not continue it.
      {"\xE4\xB8", 0, kNotUtf8, 1},
      {"\xF0\x9F\x98", 0, kNotUtf8, 1},
      {"\xE4\xB8"
       "a",
       0, kNotUtf8, 1},
      {"\xF0\x9F\x98"
       "a",
       0, kNotUtf8, 1},
      {"\xC2\xC2\x80", 0, kNotUtf8, 1},
      // A stray continuation byte, also in the middle of a valid character.
      {"\x80", 0, kNotUtf8, 1},
      {"中", 1, kNotUtf8, 1},
  };
  for (const Case& c : cases) {
    platform::Utf8Char got = platform::decodeUtf8(c.text, c.pos);
    EXPECT_EQ(got.codePoint, c.want) << testing::PrintToString(c.text) << " at " << c.pos;
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.text) << " at " << c.pos;
  }
}

TEST(TrimAscii, Table) {
  struct Case {
    std::string_view text, chars, want;
  } cases[] = {
      {"", platform::kAsciiSpace, ""},
      {" \t\n\v\f\r", platform::kAsciiSpace, ""},
      {"\r\n a b \t\v\f", platform::kAsciiSpace, "a b"},
      {"ab", platform::kAsciiSpace, "ab"},
      {"\xC2\xA0x\xC2\xA0", platform::kAsciiSpace, "\xC2\xA0x\xC2\xA0"},  // no-break space stays
      {" \tv\r\n", " \t", "v\r\n"},
      {std::string_view("\0x\0", 3), platform::kAsciiSpace, std::string_view("\0x\0", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::trimAscii(c.text, c.chars), c.want) << testing::PrintToString(c.text);
  }
}

}  // namespace
