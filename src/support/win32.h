// Helpers for the Win32 side of the platform interfaces. Included only by
// *-win32.cc files; the portable core never sees windows.h.
#ifndef SUPPORT_WIN32_H_
#define SUPPORT_WIN32_H_

#include <windows.h>
// windows.h maps ReplaceFile to ReplaceFileW, which would rename support::ReplaceFile.
#undef ReplaceFile

#include <string>
#include <string_view>

#include "support/error.h"

namespace support {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// A path for the file functions: absolute ones in their "\\?\" form, which
// lifts the 260-character limit (the manifest declares the program long-path
// aware too).
std::wstring WidePath(std::string_view utf8);

// The system's text for an error code, without the trailing line end.
std::string Win32ErrorText(DWORD code);
// "OP PATH: TEXT" (or "OP: TEXT" without a path); wraps ErrNotExist for a missing file or folder.
Error Win32Error(std::string_view op, std::string_view path, DWORD code);

// Loads a DLL by its full path in the system directory, never by bare name:
// the launcher's own folder is written by its updater, so a DLL planted there
// must not load.
HMODULE LoadSystemLibrary(const wchar_t* name);

// Loads, by full System32 path, the DLLs that WinHTTP and crypt32 would
// otherwise load by bare name the first time they need them (a closed
// kept-alive connection, a certificate check). Windows' builtin copies under
// Wine resolve such delayed loads through the search path, which starts at the
// launcher's folder; a module already in the process is found by name
// instead. Call before WinHTTP's first use; once is enough, more is harmless.
void PreloadWinHttpDependencies();

// GetProcAddress with the cast to the function type done once.
template <typename Fn>
Fn SystemProc(HMODULE lib, const char* name) {
  if (!lib) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

}  // namespace support

#endif  // SUPPORT_WIN32_H_
