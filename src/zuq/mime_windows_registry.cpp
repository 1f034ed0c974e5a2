// The system's registry of content types on Windows: every extension key under
// HKEY_CLASSES_ROOT (".txt", ".png", ...) that has a "Content Type" value.

#include <windows.h>

#include "platform/wide.h"
#include "zuq/mime.h"

namespace zuq {

namespace {

MimeRegistry readRegistry() {
  MimeRegistry m;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD nameLen = 256;
    LONG rc =
        RegEnumKeyExW(HKEY_CLASSES_ROOT, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || nameLen == 0 || name[0] != L'.') continue;
    wchar_t type[256];
    DWORD typeBytes = sizeof type;
    if (RegGetValueW(HKEY_CLASSES_ROOT, name, L"Content Type", RRF_RT_REG_SZ, nullptr, type,
                     &typeBytes) != ERROR_SUCCESS) {
      continue;
    }
    std::string value = platform::narrow(type);
    if (value.empty()) continue;
    m.emplace(lowerExtension(platform::narrow(std::wstring_view(name, nameLen))), value);
  }
  return m;
}

}  // namespace

const MimeRegistry& systemMimeTypes() {
  static const MimeRegistry registry = readRegistry();
  return registry;
}

}  // namespace zuq
