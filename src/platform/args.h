// The program's command-line arguments as UTF-8 texts, program name first.
#ifndef PLATFORM_ARGS_H_
#define PLATFORM_ARGS_H_

#include <string>
#include <vector>

namespace platform {

// The arguments main received. On Windows they are read from the wide command line, so that
// characters outside the ANSI code page survive; elsewhere argv is already UTF-8.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace platform

#endif  // PLATFORM_ARGS_H_
