#include "zuq/shown_text.h"

#include <algorithm>
#include <cctype>

#include "platform/text.h"

namespace zuq {

namespace {

bool endsWord(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' ||
         c == '>';
}

bool endsValue(char c) { return endsWord(c) || c == '&' || c == '#' || c == ')'; }

bool endsName(char c) { return endsValue(c) || c == '?' || c == '/'; }

constexpr char kHex[] = "0123456789abcdef";

void appendHexEscape(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

bool secretName(std::string_view name) {
  std::string n(name);
  for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* part : {"signature", "token", "accesskeyid", "credential", "secret"}) {
    if (n.find(part) != std::string::npos) return true;
  }
  return n == "sig";
}

// Appends `authority` (a URL's user information and host) with its password masked: the text
// between the first ":" and the last "@".
void appendAuthority(std::string_view authority, std::string& out) {
  const size_t at = authority.rfind('@');
  const size_t colon = authority.find(':');
  if (at == std::string_view::npos || colon >= at || colon + 1 == at) {
    out.append(authority);
    return;
  }
  out.append(authority.substr(0, colon + 1));
  out += kSecretMark;
  out.append(authority.substr(at));
}

size_t authorityEnd(std::string_view word, size_t from) {
  return std::min(word.find_first_of("/?#\\", from), word.size());
}

void appendWord(std::string_view word, std::string& out) {
  size_t slashes = word.find("//");
  if (slashes == std::string_view::npos) {
    // No "//": the word may still begin with "user:password@host".
    const size_t end = authorityEnd(word, 0);
    appendAuthority(word.substr(0, end), out);
    out.append(word.substr(end));
    return;
  }
  size_t copied = 0;
  for (; slashes != std::string_view::npos; slashes = word.find("//", slashes)) {
    const size_t start = slashes + 2;
    const size_t end = authorityEnd(word, start);
    out.append(word.substr(copied, start - copied));
    appendAuthority(word.substr(start, end - start), out);
    copied = slashes = end;
  }
  out.append(word.substr(copied));
}

std::string maskPasswords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (endsWord(text[i])) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && !endsWord(text[end])) ++end;
    appendWord(text.substr(i, end - i), out);
    i = end;
  }
  return out;
}

std::string maskQueryValues(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    out += text[i];
    if (text[i] == '=') {
      size_t n = i;  // the name runs back to "?", "&" or a delimiter
      while (n > 0 && !endsName(text[n - 1])) --n;
      if (n > 0 && (text[n - 1] == '?' || text[n - 1] == '&') &&
          secretName(text.substr(n, i - n))) {
        size_t end = i + 1;
        while (end < text.size() && !endsValue(text[end])) ++end;
        out += kSecretMark;
        i = end;
        continue;
      }
    }
    ++i;
  }
  return out;
}

}  // namespace

std::string MaskSecrets(std::string_view text) { return maskQueryValues(maskPasswords(text)); }

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      appendHexEscape(out, c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const platform::Utf8Char ch = platform::decodeUtf8(text, i);
    if (ch.codePoint == platform::kNotUtf8) {
      // A stray byte: in the range of the 8-bit C1 controls a terminal may act on it.
      if (c <= 0x9F) {
        appendHexEscape(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const bool c1 = ch.codePoint <= 0x9F;  // U+0080-U+009F
    for (std::size_t k = 0; k < ch.length; ++k) {
      if (c1) {
        appendHexEscape(out, static_cast<unsigned char>(text[i + k]));
      } else {
        out += text[i + k];
      }
    }
    i += ch.length;
  }
  return out;
}

std::string ShownNetworkText(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return EscapeControls(text);
  // Back to the start of the character the limit falls in (at most three bytes back).
  std::size_t cut = limit;
  while (cut > 0 && limit - cut < 3 && continuation(static_cast<unsigned char>(text[cut]))) --cut;
  return EscapeControls(text.substr(0, cut)) + "......(已截断：共" + std::to_string(text.size()) +
         "字节，只显示前" + std::to_string(cut) + "字节)";
}

std::string QuotedText(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
    }
    if (c < 0x20 || c == 0x7f) {
      appendHexEscape(out, c);
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // Keep a well-formed multi-byte UTF-8 character; show a stray byte as \xNN.
    const platform::Utf8Char ch = platform::decodeUtf8(s, i);
    if (ch.codePoint != platform::kNotUtf8) {
      out.append(s.substr(i, ch.length));
      i += ch.length - 1;
    } else {
      appendHexEscape(out, c);
    }
  }
  out += '"';
  return out;
}

}  // namespace zuq
