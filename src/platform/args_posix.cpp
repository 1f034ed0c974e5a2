/*
 * Copies argv, already UTF-8 here, into texts, program name first.
 */
#include "platform/args.h"

namespace platform {

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace platform
