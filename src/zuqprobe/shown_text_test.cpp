#include "zuqprobe/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zuqprobe {
namespace {

TEST(ShownTextTest, ControlCharactersBecomeVisible) {
  struct Case {
    std::string in, out;
  } cases[] = {
      // Without control characters, byte for byte: ASCII, Chinese, a backslash, stray bytes.
      {"AccessDenied", "AccessDenied"},
      {"拒绝访问 é ¡", "拒绝访问 é ¡"},
      {"a\\x1b", "a\\x1b"},
      {"\xe4\xb8", "\xe4\xb8"},
      {"\xff\xa0", "\xff\xa0"},
      // C0, DEL and C1, as UTF-8 and as stray bytes.
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {"line\r\nforged\tx", "line\\x0d\\x0aforged\\x09x"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x7f", "\\x7f"},
      {"\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m"},
      {"\xc2\x85\xc2\xa0", "\\xc2\\x85\xc2\xa0"},
      {"\x9b"
       "2J\xe4\x9b",
       "\\x9b2J\xe4\\x9b"},
      // The ends of the C1 range, as UTF-8 and as stray bytes; the neighbours outside stay.
      {"\xc2\x80", "\\xc2\\x80"},
      {"\xc2\x9f_", "\\xc2\\x9f_"},
      {"\x80", "\\x80"},
      {"\x9f"
       "x",
       "\\x9fx"},
      {"~\xc2\xa0\xa0", "~\xc2\xa0\xa0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escapeControls(c.in), c.out);
  }
}

TEST(ShownTextTest, LongTextIsCutWithAMark) {
  EXPECT_EQ(shownNetworkText("short\x1b", 10), "short\\x1b");
  EXPECT_EQ(shownNetworkText(std::string(10, 'a'), 10), std::string(10, 'a'));
  EXPECT_EQ(shownNetworkText(std::string(25, 'a'), 10),
            std::string(10, 'a') + "......(已截断：共25字节，只显示前10字节)");
  // The cut never splits a character: "中" is three bytes, the limit falls in the second one.
  EXPECT_EQ(shownNetworkText("ab中cd", 3), "ab......(已截断：共7字节，只显示前2字节)");
  // A 4-byte character ("😀", F0 9F 98 80) the limit falls in at each of its bytes: the cut goes
  // back up to three bytes, to its start; a limit just after it keeps it whole.
  const std::string emoji =
      "ab\xf0\x9f\x98\x80"
      "cd";
  for (std::size_t limit : {3, 4, 5}) {
    EXPECT_EQ(shownNetworkText(emoji, limit), "ab......(已截断：共8字节，只显示前2字节)") << limit;
  }
  EXPECT_EQ(shownNetworkText(emoji, 6), "ab\xf0\x9f\x98\x80......(已截断：共8字节，只显示前6字节)");
  EXPECT_EQ(shownNetworkText("\x1b\x1b\x1b", 2),
            "\\x1b\\x1b......(已截断：共3字节，只显示前2字节)");
}

}  // namespace
}  // namespace zuqprobe
