#include "zuq/shown_text.h"

#include <algorithm>
#include <cctype>

namespace zuq {

namespace {

bool endsWord(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' ||
         c == '>';
}

bool endsValue(char c) { return endsWord(c) || c == '&' || c == '#' || c == ')'; }

bool endsName(char c) { return endsValue(c) || c == '?' || c == '/'; }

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
  out += kPasswordMark;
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
        out += kQueryValueMark;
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

}  // namespace zuq
