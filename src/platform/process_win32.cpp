// Child processes through CreateProcessW: the program is looked up in PATH with the extensions of
// PATHEXT, the command line is quoted so that the program's argument parser gets each argument
// back unchanged, standard input is the NUL device and standard output a pipe.

#include <windows.h>

#include <memory>

#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/wide.h"

namespace platform {

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::wstring envVar(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return L"";
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return v;
}

bool isFile(const std::wstring& path) {
  DWORD attr = GetFileAttributesW(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring lower(std::wstring s) {
  for (wchar_t& c : s) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return s;
}

// The extensions tried for a name, in PATHEXT order. Only programs CreateProcess starts on its
// own are taken: a batch file would run through cmd.exe, which reads the arguments again under
// its own rules, so an argument could turn into a command.
std::vector<std::wstring> programExtensions() {
  std::wstring pathext = envVar(L"PATHEXT");
  if (pathext.empty()) pathext = L".COM;.EXE";
  std::vector<std::wstring> exts;
  size_t start = 0;
  while (start <= pathext.size()) {
    size_t end = pathext.find(L';', start);
    if (end == std::wstring::npos) end = pathext.size();
    std::wstring ext = lower(pathext.substr(start, end - start));
    if (ext == L".com" || ext == L".exe") exts.push_back(ext);
    start = end + 1;
  }
  return exts;
}

bool hasProgramExtension(const std::wstring& name, const std::vector<std::wstring>& exts) {
  size_t dot = name.find_last_of(L'.');
  size_t sep = name.find_last_of(L"\\/");
  if (dot == std::wstring::npos || (sep != std::wstring::npos && dot < sep)) return false;
  std::wstring ext = lower(name.substr(dot));
  for (const std::wstring& e : exts) {
    if (e == ext) return true;
  }
  return false;
}

// `base` as it is, when it already ends in a program extension, then `base` with each extension.
std::wstring findWithExtensions(const std::wstring& base, const std::vector<std::wstring>& exts) {
  if (hasProgramExtension(base, exts)) return isFile(base) ? base : L"";
  for (const std::wstring& e : exts) {
    if (isFile(base + e)) return base + e;
  }
  return L"";
}

// The program `name` stands for: a name with a directory part is taken as a path; any other is
// searched in the directories of PATH only (not in the working directory, where a program of
// the same name could have been left). "" when not found.
std::wstring lookPath(const std::wstring& name) {
  std::vector<std::wstring> exts = programExtensions();
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return findWithExtensions(name, exts);
  std::wstring path = envVar(L"PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    if (!dir.empty()) {
      if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
      std::wstring found = findWithExtensions(dir + name, exts);
      if (!found.empty()) return found;
    }
    start = end + 1;
  }
  return L"";
}

std::string lastErrorText(DWORD code) {
  wchar_t* msg = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  std::string text;
  if (n > 0 && msg != nullptr) {
    text = narrow(std::wstring_view(msg, n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
      text.pop_back();
    }
  }
  if (msg != nullptr) LocalFree(msg);
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

Handle openNul(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                         nullptr);
  return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

// Quotes one argument so that the program's parser (CommandLineToArgvW and the C runtime's)
// reads it back unchanged: quotes only where needed, backslashes doubled only before a quote.
std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');  // the backslashes and the quote, all escaped
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');  // before the closing quote, backslashes are doubled
  out += L'"';
  return out;
}

}  // namespace

// How long a wait on the child lasts before it looks again whether the run was interrupted.
constexpr DWORD kWaitSliceMs = 100;

CommandResult runCommand(const std::string& name, const std::vector<std::string>& args,
                         bool captureStderr) {
  CommandResult result;
  std::wstring program = name.empty() ? L"" : lookPath(widen(name));
  if (program.empty()) {
    result.errorText = "exec: \"" + name + "\": executable file not found in %PATH%";
    return result;
  }
  const std::string programText = narrow(program);

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readRaw = nullptr, writeRaw = nullptr;
  if (!CreatePipe(&readRaw, &writeRaw, &sa, 0)) {
    result.errorText = "fork/exec " + programText + ": " + lastErrorText(GetLastError());
    return result;
  }
  Handle readEnd(readRaw), writeEnd(writeRaw);
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  Handle nulIn = openNul(GENERIC_READ);
  Handle nulErr = captureStderr ? nullptr : openNul(GENERIC_WRITE);
  HANDLE errHandle = captureStderr ? writeEnd.get() : nulErr.get();

  // Only these handles reach the child, never an open log or upload file.
  HANDLE inherit[3] = {nulIn.get(), writeEnd.get(), errHandle};
  DWORD inheritCount = errHandle == writeEnd.get() ? 2 : 3;
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  bool haveAttrs = InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) &&
                   UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                             inheritCount * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nulIn.get();
  si.StartupInfo.hStdOutput = writeEnd.get();
  si.StartupInfo.hStdError = errHandle;
  si.lpAttributeList = haveAttrs ? attrs : nullptr;

  std::wstring cmdLine = quoteArgument(widen(name));
  for (const std::string& a : args) cmdLine += L" " + quoteArgument(widen(a));

  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (haveAttrs ? EXTENDED_STARTUPINFO_PRESENT : 0);
  BOOL ok = CreateProcessW(program.c_str(), cmdLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                           nullptr, &si.StartupInfo, &pi);
  DWORD startError = GetLastError();
  if (haveAttrs) DeleteProcThreadAttributeList(attrs);
  writeEnd.reset();
  nulIn.reset();
  nulErr.reset();
  if (!ok) {
    result.errorText = "fork/exec " + programText + ": " + lastErrorText(startError);
    return result;
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  result.started = true;

  // Read to the end before waiting, so a child with more output than the pipe holds finishes.
  // Only what the pipe holds is read, so that the loop looks at an interruption in time.
  char buf[16384];
  bool interrupted = false;
  while (true) {
    DWORD avail = 0;
    if (!PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &avail, nullptr)) break;  // ended
    if (avail == 0) {
      if (interruptReceived()) {
        interrupted = true;
        break;
      }
      // The child ending closes the pipe too; until then look again in a while (also when
      // something it started still holds the pipe after it ended).
      if (WaitForSingleObject(process.get(), kWaitSliceMs) == WAIT_OBJECT_0) Sleep(kWaitSliceMs);
      continue;
    }
    DWORD got = 0;
    if (!ReadFile(readEnd.get(), buf, avail < sizeof buf ? avail : sizeof buf, &got, nullptr) ||
        got == 0) {
      break;
    }
    result.output.append(buf, got);
  }
  readEnd.reset();

  if (interrupted) {
    // The run is ending; it does not wait for the command.
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    result.errorText = kInterruptedCommandText;
    return result;
  }
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) {
    result.errorText = "wait: " + lastErrorText(GetLastError());
    return result;
  }
  result.exitStatus = static_cast<int>(code);
  if (code != 0) result.errorText = "exit status " + std::to_string(code);
  return result;
}

// The Windows commands are this system's own: ping sends four echoes by default and tracert is
// the route tracer, so every command runs as given.
Command nativeCommand(const std::string& name, const std::vector<std::string>& args) {
  return Command{name, args};
}

}  // namespace platform
