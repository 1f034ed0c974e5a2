/*
 * Decodes one UTF-8 character by its lead byte, then checks and folds in its continuation bytes;
 * trimAscii cuts bytes from a set off both ends of a view.
 */
#include "platform/text.h"

namespace platform {

Utf8Char decodeUtf8(std::string_view text, std::size_t pos) {
  constexpr Utf8Char kInvalid{kNotUtf8, 1};
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t len;
  char32_t c;
  // The range of the second byte carries the shortest-form, surrogate and U+10FFFF limits.
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, c = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, c = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  // Relies on pos < text.size(): "\xE4\xB8" at 0 leaves 2 bytes for a lead that needs 3, so it is
  // invalid.
  if (text.size() - pos < len) return kInvalid;
  if (byte(1) < lo || byte(1) > hi) return kInvalid;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return kInvalid;
    // For 中, E4 B8 AD: c = 4, then 4<<6 | 0x38 = 0x138, then 0x138<<6 | 0x2D = 0x4E2D.
    c = (c << 6) | (byte(k) & 0x3F);
  }
  return {c, len};
}

std::string_view trimAscii(std::string_view text, std::string_view chars) {
  const std::size_t b = text.find_first_not_of(chars);
  // Text made only of bytes in `chars`, or empty text, gives an empty view.
  if (b == std::string_view::npos) return {};
  return text.substr(b, text.find_last_not_of(chars) - b + 1);
}

}  // namespace platform
