
/*
 * Finds the local time-zone offset by converting Unix seconds to Windows FILETIME ticks and back
 * through the system's local-time rules. It also rewrites a file's bytes in place through a Win32
 * handle opened from a UTF-8 path.
 */
#include <windows.h>

#include <cstring>
#include <ctime>

#include "platform/wide.h"
#include "zuq/upload.h"

namespace zuq {

int32_t localZoneOffset(int64_t unixSeconds) {
  // Local time minus UTC at that instant, as the system's time-zone rules give it.
  ULARGE_INTEGER ticks;
  // FILETIME counts 100-nanosecond ticks from an epoch 11644473600 seconds before the Unix epoch,
  // so the seconds are shifted and then scaled by 10000000 ticks per second.
  ticks.QuadPart = static_cast<uint64_t>((unixSeconds + 11644473600LL) * 10000000LL);
  FILETIME utc{ticks.LowPart, ticks.HighPart};
  SYSTEMTIME utcSt, localSt;
  if (!FileTimeToSystemTime(&utc, &utcSt) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utcSt, &localSt)) {
    // Any failed conversion gives an offset of 0, the same as UTC.
    return 0;
  }
  FILETIME local;
  if (!SystemTimeToFileTime(&localSt, &local)) return 0;
  ULARGE_INTEGER l{{local.dwLowDateTime, local.dwHighDateTime}};
  // Local ticks minus UTC ticks, in whole seconds: if the local value is 36000000000 ticks ahead,
  // the result is 3600.
  return static_cast<int32_t>(
      (static_cast<int64_t>(l.QuadPart) - static_cast<int64_t>(ticks.QuadPart)) / 10000000LL);
}

namespace {
Error fileError(const char* op, const std::string& path, DWORD err) {
  return Error::Text(std::string(op) + " " + path + ": error " + std::to_string(err));
}
}  // namespace

Error replaceFileContent(const std::string& path, const std::string& data) {
  // OPEN_ALWAYS opens an existing file or creates it. Writing starts at offset 0, and SetEndOfFile
  // later cuts off any old bytes past the new end.
  HANDLE h = CreateFileW(platform::widen(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fileError("open", path, GetLastError());
  Error err;
  size_t done = 0;
  while (err.ok() && done < data.size()) {
    // WriteFile takes a DWORD count, so the data goes out in chunks of at most 1u << 30 bytes.
    DWORD chunk = data.size() - done > (1u << 30) ? (1u << 30) : DWORD(data.size() - done);
    DWORD put = 0;
    if (!WriteFile(h, data.data() + done, chunk, &put, nullptr)) {
      err = fileError("write", path, GetLastError());
    }
    done += put;
  }
  if (err.ok() && !SetEndOfFile(h)) err = fileError("truncate", path, GetLastError());
  // The handle is closed even after an error, and a close failure is reported only when nothing
  // failed before it.
  if (!CloseHandle(h) && err.ok()) err = fileError("close", path, GetLastError());
  return err;
}

}  // namespace zuq
