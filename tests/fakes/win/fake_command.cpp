// Stand-in for a system command on Windows, for tests; built once and copied as ping.exe,
// tracert.exe, nslookup.exe and chcp.com. It sends nothing anywhere. Its name is the file name it
// runs under, without extension (NAME below, upper case in variable names). Behaviour, set through
// the environment, as for the shell stand-ins beside it:
//   ZUQ_FAKE_CALLS: a file that gets one line per call (not for chcp): the name, then each
//     argument, tab-separated.
//   ZUQ_FAKE_NAME_OUTPUT: written to standard output exactly as given (default: one line naming
//     the arguments; for chcp "Active code page: 65001").
//   ZUQ_FAKE_NAME_OUTPUT_FILE: a file whose bytes are written to standard output exactly, in place
//     of ZUQ_FAKE_NAME_OUTPUT: the environment is Unicode text and cannot carry every byte.
//   ZUQ_FAKE_NAME_STDERR: written to standard error.
//   ZUQ_FAKE_NAME_STATUS: the exit status (default 0).
//   ZUQ_FAKE_NAME_FAIL_HOST: when the last argument equals it, no output and exit status 1.
//   ZUQ_FAKE_NAME_READ_INPUT: when set, reads standard input to its end first and writes
//     "stdin: N bytes" (for tests of the process layer).
// windows.h first: the other system headers rely on its types.
// clang-format off
#include <windows.h>
// clang-format on
#include <shellapi.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/wide.h"
#include "support/machine.h"

namespace {

using platform::narrow;
using platform::widen;
// The environment as the tool under test sees it.
const auto env = zuqtest::getEnv;

void writeTo(DWORD which, const std::string& text) {
  HANDLE h = GetStdHandle(which);
  DWORD written = 0;
  if (h != nullptr && h != INVALID_HANDLE_VALUE && !text.empty()) {
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

bool readFile(const std::string& path, std::string* data) {
  HANDLE f = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) data->append(buf, got);
  CloseHandle(f);
  return true;
}

}  // namespace

int main() {
  wchar_t self[MAX_PATH];
  DWORD len = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, len);
  std::wstring base = path.substr(path.find_last_of(L"\\/") + 1);
  base = base.substr(0, base.find_last_of(L'.'));
  std::string name = narrow(base);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string prefix = "ZUQ_FAKE_" + upper + "_";

  int argc = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(wargv[i]));

  // Calls of the network commands are recorded; chcp's are not, as with the shell stand-in.
  if (auto calls = env("ZUQ_FAKE_CALLS"); calls && !calls->empty() && name != "chcp") {
    std::string line = name;
    for (const std::string& a : args) line += "\t" + a;
    line += "\n";
    HANDLE f = CreateFileW(widen(*calls).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
      CloseHandle(f);
    }
  }
  std::string last = args.empty() ? "" : args.back();
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) joined += (i ? " " : "") + args[i];

  if (env(prefix + "READ_INPUT")) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buf[4096];
    DWORD got = 0;
    size_t total = 0;
    while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0) total += got;
    writeTo(STD_OUTPUT_HANDLE, "stdin: " + std::to_string(total) + " bytes\n");
  }
  if (auto err = env(prefix + "STDERR"); err) writeTo(STD_ERROR_HANDLE, *err);
  if (auto fail = env(prefix + "FAIL_HOST"); fail && !fail->empty() && *fail == last) {
    writeTo(STD_ERROR_HANDLE, name + ": " + last + ": stand-in failure\n");
    return 1;
  }
  if (auto file = env(prefix + "OUTPUT_FILE"); file) {
    std::string data;
    if (!readFile(*file, &data)) {
      writeTo(STD_ERROR_HANDLE, name + ": cannot read " + *file + "\n");
      return 2;
    }
    writeTo(STD_OUTPUT_HANDLE, data);
  } else if (auto out = env(prefix + "OUTPUT"); out) {
    writeTo(STD_OUTPUT_HANDLE, *out);
  } else if (name == "chcp") {
    writeTo(STD_OUTPUT_HANDLE, "Active code page: 65001\n");
  } else {
    writeTo(STD_OUTPUT_HANDLE, name + " stand-in: " + joined + "\n");
  }
  auto status = env(prefix + "STATUS");
  return status && !status->empty() ? std::atoi(status->c_str()) : 0;
}
