// Text conversion between UTF-8 (the program's own texts) and UTF-16 (the Windows API).
#ifndef PLATFORM_WIDE_H_
#define PLATFORM_WIDE_H_

#include <string>
#include <string_view>

namespace platform {

// UTF-8 to UTF-16; an invalid byte becomes U+FFFD. Safe from several threads.
std::wstring widen(std::string_view text);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD. Safe from several threads.
std::string narrow(std::wstring_view text);

}  // namespace platform

#endif  // PLATFORM_WIDE_H_
