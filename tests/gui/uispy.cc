// vorn-uispy: prints what the launcher window shows, for the window tests.
// It runs beside the launcher under the same Wine server and reads the
// window the way an accessibility tool would: geometry, the focused control,
// and each control's id, class, enabled state and text, one line each:
//
//   window X Y W H
//   focus ID
//   control ID CLASS ENABLED TEXT      (TEXT with \n, \\ escaped)
//
// Exit code 1 when no launcher window exists.
#include <windows.h>

#include <cstdio>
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

}  // namespace

int main() {
  HWND w = FindWindowW(L"KeshReveVuveduvoWindow", nullptr);
  if (!w) {
    std::printf("no window\n");
    return 1;
  }
  RECT r{};
  GetWindowRect(w, &r);
  std::printf("window %ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
  GUITHREADINFO gti{};
  gti.cbSize = sizeof(gti);
  DWORD thread = GetWindowThreadProcessId(w, nullptr);
  int focus = 0;
  if (GetGUIThreadInfo(thread, &gti) && gti.hwndFocus) focus = GetDlgCtrlID(gti.hwndFocus);
  std::printf("focus %d\n", focus);
  EnumChildWindows(w, eachChild, 0);
  std::fflush(stdout);
  return 0;
}
