
#include <windows.h>

#include <string_view>

#include "platform/wide.h"

namespace platform {

namespace {

// Writes all bytes to a file or pipe; a closed or full output is not the program's failure.
void writeAll(HANDLE out, const char* p, size_t left) {
  while (left > 0) {
    DWORD chunk = left > (1u << 20) ? (1u << 20) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(out, p, chunk, &written, nullptr) || written == 0) return;
    p += written;
    left -= written;
  }
}

}  // namespace

// Windows ends no process for writing to a closed pipe: the write fails and is ignored.
void keepRunningWhenOutputCloses() {}

// A missing standard handle is never reused for a file the program opens: writes to it fail and
// are ignored.
void openMissingStandardStreams() {}

// A console gets UTF-16 through WriteConsoleW, so the Chinese texts show whatever its code page;
// a file or pipe gets the UTF-8 bytes unchanged.
static void writeTo(DWORD handle, std::string_view text) {
  HANDLE out = GetStdHandle(handle);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  if (!GetConsoleMode(out, &mode)) {
    writeAll(out, text.data(), text.size());
    return;
  }
  std::wstring wide = widen(text);
  const wchar_t* p = wide.data();
  size_t left = wide.size();
  while (left > 0) {
    DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteConsoleW(out, p, chunk, &written, nullptr) || written == 0) return;
    p += written;
    left -= written;
  }
}

void writeConsoleBytes(std::string_view text) { writeTo(STD_OUTPUT_HANDLE, text); }

bool stderrIsTerminal() {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return err != nullptr && err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode);
}

void writeStderr(std::string_view text) { writeTo(STD_ERROR_HANDLE, text); }

}  // namespace platform
