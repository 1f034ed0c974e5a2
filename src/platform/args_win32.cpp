// windows.h first: the other system headers rely on its types.
// clang-format off
#include <windows.h>
// clang-format on
#include <shellapi.h>

#include "platform/args.h"
#include "platform/wide.h"

namespace platform {

std::vector<std::string> programArguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(narrow(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace platform
