// The reason an errno value stands for, as the program's error texts show it.
#ifndef PLATFORM_ERRNO_TEXT_H_
#define PLATFORM_ERRNO_TEXT_H_

#include <string>

namespace platform {

// The C library's message for `err` with its first letter in lower case, so that it reads well
// after "open PATH: " ("no such file or directory"). Safe from several threads.
std::string errnoText(int err);

}  // namespace platform

#endif  // PLATFORM_ERRNO_TEXT_H_
