// Small text helpers the tests share: substring test, case-blind comparison of header names,
// and reproducible pseudo-random bytes. All are pure and safe from several threads.
#ifndef SUPPORT_TEXT_H_
#define SUPPORT_TEXT_H_

#include <algorithm>
#include <cctype>
#include <random>
#include <string>

namespace zuqtest {

inline bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

inline bool equalIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// `n` bytes from a generator seeded with `seed`: the same bytes for the same seed.
inline std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

}  // namespace zuqtest

#endif  // SUPPORT_TEXT_H_
