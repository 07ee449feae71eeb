#include "vornlaunch/console-win32.h"

#include <cstdio>

#include "support/win32.h"
#include "vornlaunch/console.h"

namespace vornlaunch {

bool needsConsoleHandle(DWORD id) {
  HANDLE h = GetStdHandle(id);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return true;
  DWORD type = GetFileType(h);
  return type == FILE_TYPE_UNKNOWN;
}

support::Error openConsoleOut(HANDLE* handle) {
  HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return support::Win32Error("open", "CONOUT$", GetLastError());
  *handle = h;
  return support::Error();
}

bool stdoutIsTerminal() {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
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
    if (_wfreopen(L"CONOUT$", L"w", s.file)) SetStdHandle(s.id, h);
  }
}

}  // namespace vornlaunch
