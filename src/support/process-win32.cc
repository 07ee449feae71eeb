#include <cstdio>

#include "support/fs.h"
#include "support/process.h"
#include "support/win32.h"

namespace support {

ChildProcess::~ChildProcess() { Release(); }

ChildProcess::ChildProcess(ChildProcess&& o) noexcept : id_(o.id_), process_(o.process_), thread_(o.thread_) {
  o.id_ = 0;
  o.process_ = o.thread_ = 0;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  Release();
  id_ = o.id_;
  process_ = o.process_;
  thread_ = o.thread_;
  o.id_ = 0;
  o.process_ = o.thread_ = 0;
  return *this;
}

Error ChildProcess::Release() {
  DWORD failed = 0;
  if (thread_ && !CloseHandle(reinterpret_cast<HANDLE>(thread_))) failed = GetLastError();
  if (process_ && !CloseHandle(reinterpret_cast<HANDLE>(process_)) && !failed) failed = GetLastError();
  id_ = 0;
  process_ = thread_ = 0;
  if (failed) return Win32Error("CloseHandle", "", failed);
  return Error();
}

void ExitNow(int code) {
  fflush(nullptr);
  // ExitProcess still runs the detach code of every DLL, the C run-time's
  // among them; TerminateProcess runs nothing of ours.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  for (;;) Sleep(INFINITE);
}

namespace {

// A process's current folder stays under MAX_PATH on Windows, and a program's
// long name must fit in MAX_PATH for Wine to start it; the 8.3 short form of a
// deep path does both.
std::wstring shortForm(const std::wstring& path) {
  DWORD n = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (n == 0) return L"";
  std::wstring shortPath(n, L'\0');
  n = GetShortPathNameW(path.c_str(), shortPath.data(), n);
  if (n == 0 || n >= shortPath.size()) return L"";
  shortPath.resize(n);
  return shortPath;
}

// The "\\?\" form turned back into the form a player reads.
std::wstring plainForm(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

// How a program or folder is named to CreateProcessW: `system` where the
// system looks for it, `shown` where the program reads it (its command line,
// its current folder).
struct StartName {
  std::wstring system;
  std::wstring shown;
};

// How long `path` is spelled out (0 when that is not known): a short name
// given to us (the launcher started by its 8.3 name, say) can stand for a deep
// folder.
size_t longLength(const std::wstring& path) {
  DWORD n = GetLongPathNameW(path.c_str(), nullptr, 0);
  return n > 0 ? n - 1 : 0;
}

StartName startName(const std::string& path) {
  std::wstring plain = Widen(path);
  if (plain.size() < MAX_PATH - 12 && longLength(plain) < MAX_PATH - 12) return {plain, plain};
  // Windows takes the long form only with the "\\?\" prefix; Wine's
  // GetShortPathNameW only without it.
  std::wstring shortPath = shortForm(WidePath(path));
  if (shortPath.empty()) shortPath = shortForm(plain);
  if (shortPath.empty()) return {WidePath(path), plain};
  std::wstring shown = plainForm(shortPath);
  // CreateProcessW turns the program's name into its long form in a buffer of
  // MAX_PATH characters, and when that does not fit Wine goes on with whatever
  // the buffer holds ("File not found"); a "\\?\" name it keeps as it is.
  return {WidePath(Narrow(shown)), shown};
}

}  // namespace

Error StartProcess(const std::string& path, const std::string& dir, ChildProcess* child) {
  if (Error e = CheckPath(path)) return e;
  if (Error e = CheckPath(dir)) return e;
  StartName app = startName(path);
  std::wstring wdir = startName(dir).shown;
  // The program's own path, quoted, is the whole command line: no arguments,
  // and a folder with spaces cannot be split into another program's name.
  std::wstring cmdline = L"\"" + app.shown + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // Null standard handles: without them the child is handed ours, and our
  // output (a caller's pipe, say) would stay open in the game.
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nullptr;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.system.c_str(), cmdline.data(), nullptr, nullptr, FALSE, 0, nullptr, wdir.c_str(), &si, &pi))
    return Error::New(Win32ErrorText(GetLastError()));
  ChildProcess started;
  started.id_ = pi.dwProcessId;
  started.process_ = reinterpret_cast<uintptr_t>(pi.hProcess);
  started.thread_ = reinterpret_cast<uintptr_t>(pi.hThread);
  *child = std::move(started);
  return Error();
}

}  // namespace support
