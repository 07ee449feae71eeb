// Loaded by mistake, it leaves a file named after itself in VORN_MARKER_DIR
// (or the current folder) and then refuses to load.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t dir[MAX_PATH] = L".";
  GetEnvironmentVariableW(L"VORN_MARKER_DIR", dir, MAX_PATH);
  wchar_t module[MAX_PATH] = L"unknown";
  GetModuleFileNameW(self, module, MAX_PATH);
  const wchar_t* base = module;
  for (const wchar_t* p = module; *p; ++p)
    if (*p == L'\\' || *p == L'/') base = p + 1;
  wchar_t path[2 * MAX_PATH];
  wsprintfW(path, L"%s\\loaded-%s.txt", dir, base);
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return FALSE;
}
