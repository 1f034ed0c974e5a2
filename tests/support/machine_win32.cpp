// The Windows side of the tests' machine helpers: the process environment through the wide API
// (what child processes inherit), and the stand-in commands built as fakes/bin/*.exe in the
// build tree.
#include <windows.h>

#include "platform/wide.h"
#include "support/machine.h"

namespace zuqtest {

std::optional<std::string> getEnv(const std::string& name) {
  const std::wstring wname = platform::widen(name);
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), v.data(), n);
  v.resize(n);
  return platform::narrow(v);
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  SetEnvironmentVariableW(platform::widen(name).c_str(),
                          value ? platform::widen(*value).c_str() : nullptr);
}

namespace {

// A build-tree path as a Windows program sees it: the Linux root is drive Z: under Wine, and a
// path without a drive would be taken on the drive of the working directory.
std::string windowsPath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path.starts_with("\\") ? "Z:" + path : path;
}

std::string fakeFileName(const std::string& name) {
  return name == "chcp" ? name + ".com" : name + ".exe";
}

}  // namespace

std::string fakesDir() { return windowsPath(std::string(ZUQ_BINARY_DIR) + "/fakes/bin"); }

std::string pathWith(const std::string& dir, const std::string& rest) {
  return rest.empty() ? dir : dir + ";" + rest;
}

void installFake(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::copy_file(std::filesystem::path(fakesDir()) / fakeFileName(name),
                             dir / fakeFileName(name));
}

std::string pingCall(const std::string& host) { return "ping " + host; }
std::string routeTracer() { return "tracert"; }

std::string refusedConnectionText() { return "actively refused it"; }

}  // namespace zuqtest
