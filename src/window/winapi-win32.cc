/*
 * Wraps the Win32 calls that create windows and fonts and move text, converting between the
 * callers' narrow strings and the wide strings the W functions take. Window procedures are read
 * and replaced through two function pointers, which pickProc fills on first use by either
 * accessor.
 */
#include "window/winapi-win32.h"

#include <vector>

#include "support/win32.h"

namespace window {

HWND createWindow(const wchar_t* className, std::string_view text, DWORD style, int x, int y, int width, int height,
                  HWND parent, int id, HINSTANCE instance) {
  std::wstring w = support::Widen(text);
  // The menu argument doubles as the control id for a child window, hence the cast of `id`.
  return CreateWindowExW(0, className, w.c_str(), style, x, y, width, height, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
}

HFONT createFont(const wchar_t* face, int height, bool bold) {
  return CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, face);
}

void setText(HWND h, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    SetWindowTextW(h, L"");
    return;
  }
  SetWindowTextW(h, support::Widen(text).c_str());
}

std::string getText(HWND h) {
  int n = GetWindowTextLengthW(h);
  if (n <= 0) return "";
  // One extra element for the terminator: a length of 5 needs a buffer of 6.
  std::vector<wchar_t> buf(static_cast<size_t>(n) + 1);
  int got = GetWindowTextW(h, buf.data(), n + 1);
  if (got < 0) got = 0;
  // The reported length can exceed the text actually copied, so the view is sized by `got`, not
  // `n`.
  std::wstring_view s(buf.data(), static_cast<size_t>(got));
  s = s.substr(0, s.find(L'\0'));
  return support::Narrow(s);
}

void messageBox(std::string_view caption, std::string_view text) {
  MessageBoxW(nullptr, support::Widen(text).c_str(), support::Widen(caption).c_str(), MB_ICONERROR);
}

namespace {

using GetLongFn = LONG_PTR(WINAPI*)(HWND, int);
using SetLongFn = LONG_PTR(WINAPI*)(HWND, int, LONG_PTR);
GetLongFn getLong = nullptr;
SetLongFn setLong = nullptr;

LONG_PTR WINAPI getLong32(HWND h, int index) { return GetWindowLongW(h, index); }
LONG_PTR WINAPI setLong32(HWND h, int index, LONG_PTR v) { return SetWindowLongW(h, index, static_cast<LONG>(v)); }

}  // namespace

void pickProc() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  getLong = support::SystemProc<GetLongFn>(user32, "GetWindowLongPtrW");
  setLong = support::SystemProc<SetLongFn>(user32, "SetWindowLongPtrW");
  // Both pointers come from the same family: if either export is absent, both fall back to the
  // 32-bit calls.
  if (!getLong || !setLong) {
    getLong = getLong32;
    setLong = setLong32;
  }
}

WNDPROC getWndProc(HWND h) {
  if (!getLong) pickProc();
  return reinterpret_cast<WNDPROC>(getLong(h, GWLP_WNDPROC));
}

void setWndProc(HWND h, WNDPROC proc) {
  if (!setLong) pickProc();
  // The previous procedure is not returned, so a caller that wants to chain to it must call
  // getWndProc first.
  setLong(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
}

AlphaBlendFn alphaBlend() {
  // Looked up once per process, on the window thread.
  static AlphaBlendFn fn = support::SystemProc<AlphaBlendFn>(support::LoadSystemLibrary(L"msimg32.dll"), "AlphaBlend");
  return fn;
}

}  // namespace window
