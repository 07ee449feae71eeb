// The launcher window at the scale of the screen it is on: per-monitor
// awareness, and everything made again when the window meets another scale.
#include "support/win32.h"
#include "window/ui-win32.h"
#include "window/ui_layout.h"

namespace window {

namespace {

// user32's own; the per-monitor calls exist from Windows 10 on only.
template <typename Fn>
Fn user32Proc(const char* name) {
  return support::SystemProc<Fn>(GetModuleHandleW(L"user32.dll"), name);
}

}  // namespace

void becomeDpiAware() {
  using setContextFn = BOOL(WINAPI*)(HANDLE);
  // The manifest declares it; this covers a copy of the program that lost it.
  // Where per-monitor awareness does not exist the whole-system kind serves.
  auto setContext = user32Proc<setContextFn>("SetProcessDpiAwarenessContext");
  if (setContext && setContext(reinterpret_cast<HANDLE>(-4))) return;  // per monitor, version 2
  SetProcessDPIAware();
}

void changeScale(uiApp* app, int dpi, const RECT* suggested) {
  if (dpi <= 0) return;
  uiScale = scaleForDpi(dpi);
  const uiLayout l = layoutWindow(uiScale, !app->setup.subtitle.empty());
  // The art is squeezed to the new size from the original, never from the
  // old composition, so it stays as sharp as at the first start.
  auto* bg = new background;
  if (composeBackground(l.width, l.height, l.panelLeft, bg)) {
    delete bg;
  } else {
    // The old picture may still be selected nowhere: released at once.
    app->bg->release();
    delete app->bg;
    app->bg = bg;
  }
  RECT now{};
  GetWindowRect(app->hwnd, &now);
  int x, y;
  if (suggested) {
    x = suggested->left;
    y = suggested->top;
  } else {
    // Without the system's suggestion the window keeps its centre.
    x = (now.left + now.right - l.width) / 2;
    y = (now.top + now.bottom - l.height) / 2;
  }
  SetWindowPos(app->hwnd, nullptr, x, y, l.width, l.height, SWP_NOZORDER | SWP_NOACTIVATE);
  placeControls(app, l);
  RedrawWindow(app->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

}  // namespace window
