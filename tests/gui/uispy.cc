// vorn-uispy: prints what the launcher window shows, for the window tests.
// It runs beside the launcher under the same Wine server and reads the
// window the way an accessibility tool would: geometry, the focused control,
// and each control's id, class, enabled state and text, one line each:
//
//   window X Y W H
//   windows N                          how many launcher windows are open
//   foreground 0|1                     whether the window read is the active one
//   focus ID
//   control ID CLASS ENABLED TEXT      (TEXT with \n, \\ escaped)
//
// Given the launcher's .exe (vorn-uispy EXE), it also reads the .exe's icon
// the way Explorer does:
//
//   icon-group ID SIZE:FORMAT...       the first icon group, each image's size and bmp or png
//
// Exit code 1 when no launcher window exists.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

std::wstring textOf(HWND h) {
  // WM_GETTEXT crosses the process boundary; a hung window gives up after a second.
  wchar_t buf[1024] = {};
  DWORD_PTR got = 0;
  SendMessageTimeoutW(h, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 1000, &got);
  return std::wstring(buf, got < 1024 ? got : 1023);
}

BOOL CALLBACK eachChild(HWND h, LPARAM) {
  wchar_t cls[64] = {};
  GetClassNameW(h, cls, 64);
  std::printf("control %d %s %d %s\n", GetDlgCtrlID(h), utf8(cls).c_str(), IsWindowEnabled(h) ? 1 : 0,
              escape(utf8(textOf(h))).c_str());
  return TRUE;
}

BOOL CALLBACK firstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
  *reinterpret_cast<LPWSTR*>(out) = name;
  return FALSE;
}

// The first icon group of `module`, as Explorer picks it: "icon-group ID SIZE:FORMAT ...".
void printIconGroup(HMODULE module) {
  LPWSTR first = nullptr;
  EnumResourceNamesW(module, RT_GROUP_ICON, firstName, reinterpret_cast<LONG_PTR>(&first));
  if (!first || !IS_INTRESOURCE(first)) {
    std::printf("icon-group none\n");
    return;
  }
  WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(first));
  HRSRC res = FindResourceW(module, first, RT_GROUP_ICON);
  const BYTE* dir = res ? static_cast<const BYTE*>(LockResource(LoadResource(module, res))) : nullptr;
  if (!dir) return;
  std::printf("icon-group %d", id);
  int count = dir[4] | dir[5] << 8;
  for (int i = 0; i < count; ++i) {
    const BYTE* e = dir + 6 + 14 * i;  // GRPICONDIRENTRY
    int size = e[0] ? e[0] : 256;
    WORD image = static_cast<WORD>(e[12] | e[13] << 8);
    HRSRC r = FindResourceW(module, MAKEINTRESOURCEW(image), RT_ICON);
    const BYTE* data = r ? static_cast<const BYTE*>(LockResource(LoadResource(module, r))) : nullptr;
    bool png = data && SizeofResource(module, r) > 8 && std::memcmp(data, "\x89PNG", 4) == 0;
    std::printf(" %d:%s", size, png ? "png" : "bmp");
  }
  std::printf("\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  HWND w = FindWindowW(L"KeshReveVuveduvoWindow", nullptr);
  if (!w) {
    std::printf("no window\n");
    return 1;
  }
  RECT r{};
  GetWindowRect(w, &r);
  std::printf("window %ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
  // FindWindow took the top one of them.
  int windows = 0;
  for (HWND h = nullptr; (h = FindWindowExW(nullptr, h, L"KeshReveVuveduvoWindow", nullptr));) ++windows;
  std::printf("windows %d\n", windows);
  std::printf("foreground %d\n", GetForegroundWindow() == w ? 1 : 0);
  GUITHREADINFO gti{};
  gti.cbSize = sizeof(gti);
  DWORD thread = GetWindowThreadProcessId(w, nullptr);
  int focus = 0;
  if (GetGUIThreadInfo(thread, &gti) && gti.hwndFocus) focus = GetDlgCtrlID(gti.hwndFocus);
  std::printf("focus %d\n", focus);
  EnumChildWindows(w, eachChild, 0);
  if (argc > 1) {
    HMODULE exe = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (exe) printIconGroup(exe);
  }
  std::fflush(stdout);
  return 0;
}
