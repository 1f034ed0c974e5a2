// Converts arbitrary bytes from UTF-8 to GBK and checks the result character by character: the
// output is well-formed GBK, ASCII stays as it is, every other character becomes a two-byte code
// (or the single-byte euro sign) or 0x1A, and each byte that is not part of well-formed UTF-8
// becomes one 0x1A.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

// One character of the input: a code point, or -1 for a byte outside well-formed UTF-8.
std::vector<int32_t> utf8Units(std::string_view s) {
  std::vector<int32_t> out;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const unsigned c = p[i];
    // The well-formed byte sequences of the Unicode standard (table 3-7).
    size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned t = p[i + k];
      ok = k == 1 ? (t >= lo && t <= hi) : (t >= 0x80 && t <= 0xBF);
    }
    if (!ok) {
      out.push_back(-1);
      ++i;
      continue;
    }
    int32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < len; ++k) cp = cp << 6 | (p[i + k] & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// The characters of GBK text: one byte below 0x81, else a lead 0x81-0xFE and a trail
// 0x40-0x7E or 0x80-0xFE.
std::vector<std::string> gbkUnits(std::string_view s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c <= 0x80) {
      out.emplace_back(1, s[i]);
      ++i;
      continue;
    }
    check(c != 0xFF, "no 0xFF byte in GBK");
    check(i + 1 < s.size(), "a GBK lead byte has its trail byte");
    const auto t = static_cast<unsigned char>(s[i + 1]);
    check((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFE), "a GBK trail byte is valid");
    out.emplace_back(s.substr(i, 2));
    i += 2;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string gbk = platform::utf8ToGbk(text);

  const std::vector<int32_t> in = utf8Units(text);
  const std::vector<std::string> out = gbkUnits(gbk);
  check(in.size() == out.size(), "one GBK character per input character");
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] < 0) {
      check(out[i] == "\x1A", "a byte outside UTF-8 becomes 0x1A");
    } else if (in[i] < 0x80) {
      check(out[i].size() == 1 && out[i][0] == static_cast<char>(in[i]), "ASCII stays");
    } else if (in[i] == 0x20AC) {
      check(out[i] == "\x80", "the euro sign has its single byte");
    } else {
      check(out[i].size() == 2 || out[i] == "\x1A", "other characters are two bytes or 0x1A");
    }
  }
  return 0;
}
