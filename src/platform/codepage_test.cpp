#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePage, CodesetNames) {
  for (const char* gbk : {"GBK", "gbk", "GB2312", "GB18030", "CP936", "cp936"}) {
    EXPECT_EQ(platform::codePageForCodeset(gbk), "gbk") << gbk;
  }
  for (const char* other : {"UTF-8", "ANSI_X3.4-1968", "ISO-8859-1", "BIG5", "", "GBKX"}) {
    EXPECT_EQ(platform::codePageForCodeset(other), "utf-8") << other;
  }
}

TEST(Utf8ToGbk, Conversions) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"abc 123\r\n", "abc 123\r\n"},
      {"中", "\xD6\xD0"},
      {"基本信息", "\xBB\xF9\xB1\xBE\xD0\xC5\xCF\xA2"},
      {"a\xF0\x9F\x98\x80z", "a\x1Az"},                  // emoji outside the BMP: one byte
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "\x1A\x1A"},  // two of them
      {"中\xE2\x82\xA9文", "\xD6\xD0\x1A\xCE\xC4"},      // won sign: not in GBK, inside the text
      {"a\xFF"
       "b",
       "a\x1A"
       "b"},                       // stray byte
      {"x\xE4\xB8", "x\x1A\x1A"},  // cut-off sequence at the end
      // Not UTF-8 although shaped like it: overlong forms, a surrogate, beyond U+10FFFF. Every
      // byte is replaced, as for any other byte outside UTF-8.
      {"\xC0\x80|\xE0\x80\xAF|\xF0\x80\x80\xAF", "\x1A\x1A|\x1A\x1A\x1A|\x1A\x1A\x1A\x1A"},
      {"\xED\xA0\x80\xF4\x90\x80\x80\xF5\x80\x80\x80", std::string(11, '\x1A')},
      {"a\xF3\xA0\x80\x81\xF3\xA0\x81\xBFz", "a\x1A\x1Az"},  // tag characters are not dropped
      {"【√×】", "\xA1\xBE\xA1\xCC\xA1\xC1\xA1\xBF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::utf8ToGbk(c.in), c.want) << c.in;
  }
}

TEST(Utf8ToGbk, LongTextCrossesConversionBuffer) {
  std::string in, want;
  for (int i = 0; i < 5000; ++i) {
    in += "中a";
    want +=
        "\xD6\xD0"
        "a";
  }
  in += "\xF0\x9F\x98\x80";
  want += "\x1A";
  EXPECT_EQ(platform::utf8ToGbk(in), want);
}

}  // namespace
