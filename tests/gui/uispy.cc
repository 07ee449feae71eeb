// vorn-uispy: prints what the launcher window shows, for the window tests.
// It runs beside the launcher under the same Wine server and reads the
// window the way an accessibility tool would: geometry, the focused control,
// and each control's id, class, enabled state and text, one line each:
//
//   window X Y W H
//   style HEX                          the window's style bits
//   iconic 0|1                         minimised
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
// Options, each before the .exe if both are given, acting first and then reading:
//
//   --minimize / --restore             as the taskbar does: only a window whose
//                                      style offers minimising is minimised
//   --dpi N                            tells the window its screen's scale changed
//   --msaa                             reads every control as a screen reader does:
//                                      acc ID ROLE STATE NAME (ROLE and STATE in hex)
//   --events MS                        listens for MS milliseconds, then prints each
//                                      name change of a control: event ID NAME
//
// Exit code 1 when no launcher window exists.
#include <windows.h>
// windows.h first.
#include <oleacc.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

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

std::wstring bstrText(BSTR b) {
  std::wstring w = b ? std::wstring(b, SysStringLen(b)) : L"";
  SysFreeString(b);
  return w;
}

// What a screen reader gets for the control: its client object's role, state and name.
BOOL CALLBACK eachAccessible(HWND h, LPARAM) {
  IAccessible* acc = nullptr;
  HRESULT hr = AccessibleObjectFromWindow(h, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&acc));
  if (FAILED(hr) || !acc) {
    std::printf("acc %d none %lx\n", GetDlgCtrlID(h), static_cast<unsigned long>(hr));
    return TRUE;
  }
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  VARIANT role, state;
  VariantInit(&role);
  VariantInit(&state);
  BSTR name = nullptr;
  long r = acc->get_accRole(self, &role) == S_OK && role.vt == VT_I4 ? role.lVal : 0;
  long st = acc->get_accState(self, &state) == S_OK && state.vt == VT_I4 ? state.lVal : 0;
  std::wstring n = acc->get_accName(self, &name) == S_OK ? bstrText(name) : L"";
  VariantClear(&role);
  VariantClear(&state);
  acc->Release();
  std::printf("acc %d %lx %lx %s\n", GetDlgCtrlID(h), static_cast<unsigned long>(r), static_cast<unsigned long>(st),
              escape(utf8(n)).c_str());
  return TRUE;
}

std::vector<std::string> heard;

void CALLBACK onEvent(HWINEVENTHOOK, DWORD, HWND h, LONG object, LONG child, DWORD, DWORD) {
  if (!h || object != OBJID_CLIENT || child != CHILDID_SELF) return;
  heard.push_back(std::to_string(GetDlgCtrlID(h)) + " " + escape(utf8(textOf(h))));
}

void listen(HWND w, int ms) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr, onEvent, pid, 0,
                                       WINEVENT_OUTOFCONTEXT);
  std::printf("listening %d\n", hook ? 1 : 0);
  std::fflush(stdout);
  const DWORD end = GetTickCount() + static_cast<DWORD>(ms);
  while (static_cast<LONG>(end - GetTickCount()) > 0) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  if (hook) UnhookWinEvent(hook);
  for (const std::string& e : heard) std::printf("event %s\n", e.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  HWND w = FindWindowW(L"KeshReveVuveduvoWindow", nullptr);
  if (!w) {
    std::printf("no window\n");
    return 1;
  }
  bool msaa = false;
  int events = 0;
  int arg = 1;
  for (; arg < argc && std::wcsncmp(argv[arg], L"--", 2) == 0; ++arg) {
    std::wstring a = argv[arg];
    const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
    if (a == L"--minimize" && (style & WS_MINIMIZEBOX)) {
      SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (a == L"--restore" && IsIconic(w)) {
      SendMessageW(w, WM_SYSCOMMAND, SC_RESTORE, 0);
    } else if (a == L"--dpi" && arg + 1 < argc) {
      int dpi = static_cast<int>(std::wcstol(argv[++arg], nullptr, 10));
      SendMessageW(w, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), 0);
    } else if (a == L"--msaa") {
      msaa = true;
    } else if (a == L"--events" && arg + 1 < argc) {
      events = static_cast<int>(std::wcstol(argv[++arg], nullptr, 10));
    }
  }
  if (events > 0) listen(w, events);
  RECT r{};
  GetWindowRect(w, &r);
  std::printf("window %ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
  std::printf("style %lx\n", static_cast<unsigned long>(GetWindowLongPtrW(w, GWL_STYLE)));
  std::printf("iconic %d\n", IsIconic(w) ? 1 : 0);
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
  if (msaa) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EnumChildWindows(w, eachAccessible, 0);
  }
  if (arg < argc) {
    HMODULE exe = LoadLibraryExW(argv[arg], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (exe) printIconGroup(exe);
  }
  std::fflush(stdout);
  return 0;
}
