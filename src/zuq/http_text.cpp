/*
 * Checks and formats the text pieces of an HTTP request and of error messages. Each validator
 * walks the bytes once and refuses at the first byte outside its allowed set, while
 * escapeTargetText, durationText and methodOp build display text. The functions share no state.
 */
#include "zuq/http_text.h"

#include <cctype>
#include <cstring>

#include "platform/text.h"

namespace zuq {

bool validHeaderName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (std::isalnum(c)) continue;
    // strchr also matches a NUL byte against the set's own terminator, so c == 0 has to be refused
    // separately.
    if (std::strchr("!#$%&'*+-.^_`|~", c) == nullptr || c == 0) return false;
  }
  return true;
}

bool validHeaderValue(const std::string& value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

bool validRequestTarget(const std::string& target) {
  for (unsigned char c : target) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string escapeTargetText(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Space, control bytes and DEL become %XX with two upper-case hex digits; a tab (0x09) becomes
    // %09.
    if (c <= 0x20 || c == 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool validHost(const std::string& host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (std::isalnum(c) || c >= 0x80) continue;
    if (std::strchr("!$%&'()*+,-.:;=[]_~", c) == nullptr || c == 0) return false;
  }
  return true;
}

std::string trimSpace(std::string_view s) { return std::string(platform::trimAscii(s, " \t")); }

std::string durationText(std::chrono::milliseconds d) {
  long long ms = d.count();
  // Whole seconds print as seconds (60000 gives 60s, 0 gives 0s). Otherwise the millisecond part
  // is zero-padded to three digits and its trailing zeros dropped: 1050 gives "050", then "05", so
  // 1.05s.
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string frac = std::to_string(ms % 1000);
  frac = std::string(3 - frac.size(), '0') + frac;
  while (frac.back() == '0') frac.pop_back();
  return std::to_string(ms / 1000) + "." + frac + "s";
}

std::string methodOp(const std::string& method) {
  if (method.empty()) return "Get";
  std::string op = method;
  // Only letters after the first are lowered, so PUT gives Put while the first letter is kept as
  // given.
  for (size_t i = 1; i < op.size(); ++i) {
    op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
  }
  return op;
}

}  // namespace zuq
