/*
 * Lets a program borrow its parent's console, and moves text through a console as UTF-16 while
 * callers keep UTF-8. Attaching has to come first: it repoints the standard streams whose handles
 * are unusable, and the other functions look those handles up afresh on each call. Reading and
 * writing return false before touching anything when the handle is no console, which leaves the
 * caller free to use ordinary stdio.
 */
#include "vornlaunch/console-win32.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "support/win32.h"
#include "vornlaunch/console.h"

namespace vornlaunch {

bool needsConsoleHandle(DWORD id) {
  HANDLE h = GetStdHandle(id);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return true;
  DWORD type = GetFileType(h);
  // A stale handle value ends up here too, since GetFileType also reports FILE_TYPE_UNKNOWN when
  // it fails.
  return type == FILE_TYPE_UNKNOWN;
}

support::Error openConsoleOut(HANDLE* handle) {
  // Read access is needed besides write: GetConsoleMode, which isConsole relies on, fails on an
  // output handle without it.
  HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return support::Win32Error("open", "CONOUT$", GetLastError());
  *handle = h;
  return support::Error();
}

namespace {

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

}  // namespace

bool writeConsole(FILE* stream, std::string_view text) {
  HANDLE h = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (!isConsole(h)) return false;
  std::wstring wide = support::Widen(text);
  // What the stream holds goes first, in order.
  std::fflush(stream);
  for (size_t at = 0; at < wide.size();) {
    DWORD wrote = 0;
    // Long text goes out in pieces: 20000 units take writes of 8192, 8192 and 3616, and a short
    // write resumes after what was taken.
    DWORD n = static_cast<DWORD>(std::min<size_t>(wide.size() - at, 8192));
    if (!WriteConsoleW(h, wide.data() + at, n, &wrote, nullptr) || wrote == 0) break;
    at += wrote;
  }
  return true;
}

bool readConsoleSecret(std::string* line) {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;
  // A password typed at the console is never shown.
  SetConsoleMode(h, (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  std::wstring wide;
  wchar_t buf[256];
  for (;;) {
    DWORD got = 0;
    if (!ReadConsoleW(h, buf, 256, &got, nullptr) || got == 0) break;
    wide.append(buf, got);
    if (wide.find(L'\n') != std::wstring::npos) break;
  }
  SetConsoleMode(h, mode);
  // With echo off, the Enter that ended the line did not move the cursor.
  writeConsole(stderr, "\n");
  // "abc\r\n" becomes "abc"; if reading stopped before a newline, find gives npos and the whole
  // text stays.
  wide = wide.substr(0, wide.find(L'\n'));
  if (!wide.empty() && wide.back() == L'\r') wide.pop_back();
  *line = support::Narrow(wide);
  return true;
}

bool stdoutIsTerminal() {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // The NUL device is a character device as well; only GetConsoleMode tells it from a console.
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
}

void attachParentConsole() {
  // Looked up when used, from kernel32 in the system directory.
  using AttachFn = BOOL(WINAPI*)(DWORD);
  auto attach = support::SystemProc<AttachFn>(support::LoadSystemLibrary(L"kernel32.dll"), "AttachConsole");
  if (!attach || !attach(ATTACH_PARENT_PROCESS)) return;
  struct Stream {
    DWORD id;
    FILE* file;
  } streams[] = {{STD_OUTPUT_HANDLE, stdout}, {STD_ERROR_HANDLE, stderr}};
  for (const Stream& s : streams) {
    if (!needsConsoleHandle(s.id)) continue;
    HANDLE h = nullptr;
    if (openConsoleOut(&h)) continue;
    // The reopen redirects the C stream, SetStdHandle what GetStdHandle returns; writeConsole uses
    // both. The handle stays open because it is now the standard one.
    if (_wfreopen(L"CONOUT$", L"w", s.file)) SetStdHandle(s.id, h);
  }
}

}  // namespace vornlaunch
