// The launcher window's controls: creation and layout, the owner-drawn
// buttons with their hover state, and the edit fields' placeholders.
#include <map>

#include "window/ui-win32.h"
#include "window/ui_layout.h"
#include "window/winapi-win32.h"

namespace window {

namespace {

enum ctlKind { ctlButton = 0, ctlCloseButton = 1, ctlCheckbox = 2 };

struct ctlState {
  ctlKind kind = ctlButton;
  std::string text;
  bool hovered = false;
  bool* checked = nullptr;
  WNDPROC origProc = nullptr;
};

struct editState {
  std::string placeholder;
  WNDPROC origProc = nullptr;
  HFONT font = nullptr;
  bool wasEmpty = true;
};

// Window thread only; entries live as long as the process.
std::map<HWND, ctlState> ctlStates;
std::map<HWND, editState> editStates;

constexpr char kCredit[] = "Vorn launcher by players, for players. Art: The Watcher";

LRESULT CALLBACK buttonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto it = ctlStates.find(h);
  if (it == ctlStates.end()) return DefWindowProcW(h, msg, wp, lp);
  ctlState& s = it->second;
  if (msg == WM_MOUSEMOVE && !s.hovered) {
    s.hovered = true;
    TRACKMOUSEEVENT t{sizeof(TRACKMOUSEEVENT), TME_LEAVE, h, 0};
    TrackMouseEvent(&t);
    InvalidateRect(h, nullptr, TRUE);
  } else if (msg == WM_MOUSELEAVE) {
    s.hovered = false;
    InvalidateRect(h, nullptr, TRUE);
  }
  return CallWindowProcW(s.origProc, h, msg, wp, lp);
}

LRESULT CALLBACK editProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto it = editStates.find(h);
  if (it == editStates.end()) return DefWindowProcW(h, msg, wp, lp);
  editState& s = it->second;
  LRESULT result = CallWindowProcW(s.origProc, h, msg, wp, lp);
  switch (msg) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(h, nullptr, TRUE);
      break;
    case WM_SETTEXT:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_CUT:
    case WM_PASTE:
    case WM_CLEAR:
    case WM_UNDO: {
      bool empty = GetWindowTextLengthW(h) == 0;
      if (empty != s.wasEmpty) {
        s.wasEmpty = empty;
        InvalidateRect(h, nullptr, TRUE);
      }
      break;
    }
    case WM_PAINT:
      // The field has painted itself; the hint goes on top.
      s.wasEmpty = GetWindowTextLengthW(h) == 0;
      if (s.wasEmpty) drawPlaceholder(h, s.placeholder, s.font);
      break;
  }
  return result;
}

void trackControl(HWND control, ctlKind kind, bool* state) {
  ctlState s;
  s.kind = kind;
  s.text = getText(control);
  s.checked = state;
  s.origProc = getWndProc(control);
  ctlStates[control] = s;
  setWndProc(control, buttonProc);
}

void trackEdit(HWND field, const std::string& placeholder, HFONT font) {
  editState s;
  s.placeholder = placeholder;
  s.origProc = getWndProc(field);
  s.font = font;
  editStates[field] = s;
  setWndProc(field, editProc);
}

}  // namespace

bool handleDrawItem(const DRAWITEMSTRUCT* d) {
  auto it = ctlStates.find(d->hwndItem);
  if (it == ctlStates.end()) return false;
  const ctlState& s = it->second;
  bool pressed = d->itemState & ODS_SELECTED;
  bool disabled = d->itemState & ODS_DISABLED;
  switch (s.kind) {
    case ctlCloseButton:
      drawCloseButton(d->hDC, d->rcItem, s.hovered, pressed);
      break;
    case ctlCheckbox:
      drawCheckbox(d->hDC, d->rcItem, s.checked ? *s.checked : false, s.hovered, s.text);
      break;
    default:
      drawButton(d->hDC, d->rcItem, s.text, s.hovered, pressed, disabled);
      break;
  }
  return true;
}

void createControls(HINSTANCE instance) {
  uiApp* app = activeApp;
  const bool hasSubtitle = !app->setup.subtitle.empty();
  const uiLayout l = layoutWindow(uiScale, hasSubtitle);
  for (const uiFontSpec& f : kFontSpecs)
    app->fonts.push_back(createFont(L"Segoe UI", scaled(f.height, uiScale), f.bold));
  auto font = [app](int n) { return app->fonts[n - 1]; };
  auto make = [&](const wchar_t* cls, std::string_view text, DWORD style, const uiRect& r, int id, int fontNo) {
    HWND h = createWindow(cls, text, WS_CHILD | WS_VISIBLE | style, r.x, r.y, r.w, r.h, app->hwnd, id, instance);
    if (fontNo && font(fontNo)) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font(fontNo)), TRUE);
    return h;
  };

  app->hClose = make(L"BUTTON", "X", BS_OWNERDRAW, l.close, idClose, 0);
  make(L"STATIC", app->setup.title, SS_CENTER, l.title, 0, 3);
  if (hasSubtitle) make(L"STATIC", app->setup.subtitle, SS_CENTER, l.subtitle, 0, 4);
  make(L"STATIC", "", SS_ETCHEDHORZ, l.rule, 0, 0);
  app->hEmail = make(L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, l.email, idEmail, 2);
  trackEdit(app->hEmail, "Email", font(2));
  app->hPass = make(L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, l.password, idPass, 2);
  SendMessageW(app->hPass, EM_SETPASSWORDCHAR, 0x25CF, 0);
  trackEdit(app->hPass, "Password", font(2));
  app->hRemem = make(L"BUTTON", "Remember me", WS_TABSTOP | BS_OWNERDRAW, l.remember, idRemember, 5);
  app->hLogin = make(L"BUTTON", "LOGIN", WS_TABSTOP | BS_OWNERDRAW, l.login, idLogin, 2);
  EnableWindow(app->hLogin, FALSE);
  app->hMessage = make(L"STATIC", "", SS_LEFT, l.message, 0, 1);
  make(L"STATIC", kCredit, SS_LEFT, l.mark, 0, 1);
  app->hStatus = make(L"STATIC", "CONNECTING", SS_RIGHT, l.status, 0, 6);
  // Setting its font painted it at once, before hStatus named it, so in the
  // label colour: paint it again in the status colour (red until a poll succeeds).
  InvalidateRect(app->hStatus, nullptr, TRUE);
  app->hDetail = make(L"STATIC", detailText(app->setup.key, "", app->setup.launcherVersion), SS_RIGHT, l.detail, 0, 1);
  trackControl(app->hClose, ctlCloseButton, nullptr);
  trackControl(app->hLogin, ctlButton, nullptr);
  trackControl(app->hRemem, ctlCheckbox, &app->remember);
  SetFocus(app->hEmail);
}

}  // namespace window
