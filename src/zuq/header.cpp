/*
 * Implements the header map. Every operation first canonicalises the name, so lookups ignore case
 * and differently cased spellings share one entry, whose values keep insertion order.
 */
#include "zuq/header.h"

namespace zuq {

namespace {

// The token characters of field names: letters, digits and fifteen symbols.
bool isTokenByte(unsigned char c) {
  if (('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || ('0' <= c && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
  }
  return false;
}

}  // namespace

std::string Header::CanonicalKey(std::string_view name) {
  std::string key(name);
  for (char c : key) {
    // A name with any other byte, such as a space or colon, is returned with its casing untouched.
    if (!isTokenByte(static_cast<unsigned char>(c))) return key;
  }
  bool upper = true;
  for (char& c : key) {
    if (upper && 'a' <= c && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && 'A' <= c && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    // Only a hyphen makes the next letter upper case, so "content-TYPE" becomes "Content-Type".
    upper = c == '-';
  }
  return key;
}

void Header::Set(std::string_view name, std::string value) {
  fields_[CanonicalKey(name)] = {std::move(value)};
}

void Header::Add(std::string_view name, std::string value) {
  fields_[CanonicalKey(name)].push_back(std::move(value));
}

void Header::Del(std::string_view name) { fields_.erase(CanonicalKey(name)); }

std::string Header::Get(std::string_view name) const {
  auto it = fields_.find(CanonicalKey(name));
  if (it == fields_.end() || it->second.empty()) return "";
  return it->second.front();
}

bool Header::Has(std::string_view name) const { return fields_.count(CanonicalKey(name)) > 0; }

const std::vector<std::string>& Header::Values(std::string_view name) const {
  // Absent names get a reference to one shared empty vector that lives for the whole program.
  static const std::vector<std::string> none;
  auto it = fields_.find(CanonicalKey(name));
  return it == fields_.end() ? none : it->second;
}

}  // namespace zuq
