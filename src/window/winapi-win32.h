// Small Win32 helpers of the launcher window: creating windows and fonts,
// texts across the UTF-8/UTF-16 boundary, the error box, subclassing, and
// AlphaBlend loaded from the system directory at run time.
#ifndef WINDOW_WINAPI_WIN32_H_
#define WINDOW_WINAPI_WIN32_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace window {

// #RRGGBB as a COLORREF (0x00BBGGRR).
constexpr COLORREF rgbHex(uint32_t rrggbb) { return RGB((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF); }

HWND createWindow(const wchar_t* className, std::string_view text, DWORD style, int x, int y, int width, int height,
                  HWND parent, int id, HINSTANCE instance);
// `height` is a cell height in pixels; weight 700 when bold, else 400.
HFONT createFont(const wchar_t* face, int height, bool bold);
// A text holding a NUL cannot be passed on; the control is cleared instead.
void setText(HWND h, std::string_view text);
std::string getText(HWND h);
void messageBox(std::string_view caption, std::string_view text);

// Chooses the window-procedure accessors once: the pointer-sized ones where
// user32 has them, the 32-bit ones elsewhere.
void pickProc();
WNDPROC getWndProc(HWND h);
void setWndProc(HWND h, WNDPROC proc);

using AlphaBlendFn = BOOL(WINAPI*)(HDC, int, int, int, int, HDC, int, int, int, int, BLENDFUNCTION);
// msimg32's AlphaBlend, or null when the library cannot be loaded.
AlphaBlendFn alphaBlend();

}  // namespace window

#endif  // WINDOW_WINAPI_WIN32_H_
