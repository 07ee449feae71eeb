// The launcher window's state and the operations its files share: the shell
// and sign-in flow (ui-win32.cc), the controls (ui_controls-win32.cc) and the
// background and drawing (ui_paint-win32.cc). Window thread only, except post.
#ifndef WINDOW_UI_WIN32_H_
#define WINDOW_UI_WIN32_H_

#include <windows.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "support/context.h"
#include "support/error.h"
#include "window/ui_flow.h"
#include "window/ui_layout.h"
#include "window/ui_message.h"
#include "window/window.h"

namespace window {

inline constexpr UINT wmUIEvent = WM_APP + 1;

// Control ids; the two hidden labels name the fields for screen readers.
inline constexpr int idEmail = 101, idPass = 102, idRemember = 103, idLogin = 104, idClose = 105;
inline constexpr int idEmailLabel = 106, idPassLabel = 107;

// The application icon's resource id: the first icon of src/main/revevuveduvo.rc.
inline constexpr WORD kAppIcon = 1;

// Text colours of the window's labels and fields.
inline constexpr uint32_t kLabelColour = 0xD8E0E8, kOnlineColour = 0x50D050, kOfflineColour = 0xE84848;

// The composed picture behind every control.
struct background {
  HBITMAP bitmap = nullptr;
  int width = 0;
  int height = 0;
  HBRUSH editBrush = nullptr;

  void paint(HDC hdc) const;
  // Fills a static control's context with the picture under it, for text in `textColor`.
  HBRUSH paintUnder(HDC hdc, HWND control, HWND parent, COLORREF textColor) const;
  void release();
};

support::Error composeBackground(int width, int height, int panelLeft, background* out);

// A child window, where the layout puts it and its font (0: none).
struct placedControl {
  HWND hwnd = nullptr;
  uiRect uiLayout::*where = nullptr;
  int font = 0;
};

struct uiApp {
  uiSetup setup;
  uiSteps steps;
  HWND hwnd = nullptr;
  HWND hEmail = nullptr;
  HWND hPass = nullptr;
  HWND hRemem = nullptr;
  HWND hLogin = nullptr;
  HWND hClose = nullptr;
  HWND hMessage = nullptr;
  HWND hStatus = nullptr;
  HWND hDetail = nullptr;
  background* bg = nullptr;
  std::vector<HFONT> fonts;
  std::vector<placedControl> placed;
  messageLine line;
  bool remember = false;
  bool online = false;
  bool loginEnabled = false;
  std::atomic<bool> polling{false};
  bool busy = false;
  // An update failed: the next LOGIN starts the game without it.
  bool skipUpdate = false;
  uiEventQueue queue;
  // Cancelled when the window goes; the workers' contexts derive from it.
  support::Context life = support::Context::Background().WithCancel();
  // Status polls and sign-ins still running.
  std::atomic<int> workers{0};
};

extern uiApp* activeApp;
extern double uiScale;

// Any thread: queues one event and wakes the window thread.
void post(uiApp* app, uiEvent e);

// The window class, by which a second launcher finds the first one's window.
inline constexpr wchar_t kWindowClassName[] = L"KeshReveVuveduvoWindow";

// ui_work-win32.cc: the message line, the workers and what they post.
// The line takes the text when it weighs enough (ui_message.h); the log gets
// every text shown, in full, and a screen reader hears of each change.
void setMessage(uiApp* app, std::string_view text, msgWeight weight);
void pollStatus(uiApp* app);
void submitLogin(uiApp* app);
void drainEvents(uiApp* app);
// The window is gone: running workers are told to stop and given a moment.
void endWorkers(uiApp* app);

// ui_other_window-win32.cc: another launcher's window is open on this
// client folder: brings it forward.
void raiseOtherWindow(const uiSteps& steps);

void createControls(HINSTANCE instance);
bool handleDrawItem(const DRAWITEMSTRUCT* item);
// Makes the fonts for uiScale and puts every control where the layout says.
void placeControls(uiApp* app, const uiLayout& l);

// Tab and Shift+Tab: the next enabled control in the form's order, wrapping.
void cycleFocus(uiApp* app, bool backward);
// The screen's scale changed (WM_DPICHANGED): everything is made again at
// it; `suggested` (may be null) is where the system wants the window.
void changeScale(uiApp* app, int dpi, const RECT* suggested);
// Declares per-monitor awareness where the manifest could not.
void becomeDpiAware();

// Owner drawing at the window's scale.
void drawButton(HDC dc, const RECT& r, const std::string& text, bool hovered, bool pressed, bool disabled,
                bool focused);
void drawCloseButton(HDC dc, const RECT& r, bool hovered, bool pressed, bool focused);
void drawCheckbox(HDC dc, const RECT& r, bool ticked, bool hovered, bool focused, const std::string& text);
// The grey hint over an empty edit field; `font` may be null.
void drawPlaceholder(HWND field, const std::string& placeholder, HFONT font);

}  // namespace window

#endif  // WINDOW_UI_WIN32_H_
