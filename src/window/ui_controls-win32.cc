// The launcher window's controls: creation and layout, the owner-drawn
// buttons with their hover state, the check box's own look, the edit fields'
// placeholders, and the order Tab goes through them.
#include <map>

#include "window/ui-win32.h"
#include "window/ui_access-win32.h"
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

// The check box in the launcher's look, over the picture under it, drawn off
// screen first so no step of it ever shows.
void paintCheckbox(HWND h, HDC dc, const ctlState& s) {
  RECT r{};
  GetClientRect(h, &r);
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP bmp = CreateCompatibleBitmap(dc, r.right, r.bottom);
  HGDIOBJ oldBmp = SelectObject(mem, bmp);
  if (activeApp && activeApp->bg) activeApp->bg->paintUnder(mem, h, GetParent(h), 0);
  HGDIOBJ oldFont = nullptr;
  if (HFONT f = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0))) oldFont = SelectObject(mem, f);
  bool ticked = SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED;
  drawCheckbox(mem, r, ticked, s.hovered, GetFocus() == h, s.text);
  if (oldFont) SelectObject(mem, oldFont);
  BitBlt(dc, 0, 0, r.right, r.bottom, mem, 0, 0, SRCCOPY);
  SelectObject(mem, oldBmp);
  DeleteObject(bmp);
  DeleteDC(mem);
}

// A real check box keeps its role and state for screen readers; only its
// look is the launcher's. The system's button paints some changes at once
// (focus, press, check), so each such change is painted over straight away.
LRESULT checkboxMessage(HWND h, ctlState& s, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      paintCheckbox(h, dc, s);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_SETTEXT:
    case WM_SETFONT:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CAPTURECHANGED:
    case WM_UPDATEUISTATE:
    case BM_SETCHECK:
    case BM_SETSTATE: {
      LRESULT result = CallWindowProcW(s.origProc, h, msg, wp, lp);
      if (IsWindowVisible(h)) {
        HDC dc = GetDC(h);
        paintCheckbox(h, dc, s);
        ReleaseDC(h, dc);
      }
      return result;
    }
  }
  return CallWindowProcW(s.origProc, h, msg, wp, lp);
}

LRESULT CALLBACK buttonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto it = ctlStates.find(h);
  if (it == ctlStates.end()) return DefWindowProcW(h, msg, wp, lp);
  ctlState& s = it->second;
  if (LRESULT r = 0; msg == WM_GETOBJECT &&
                     answerGetObject(h, s.kind == ctlCheckbox ? accessCheckBox : accessPushButton, wp, lp, &r)) {
    return r;
  }
  if (msg == WM_MOUSEMOVE && !s.hovered) {
    s.hovered = true;
    TRACKMOUSEEVENT t{sizeof(TRACKMOUSEEVENT), TME_LEAVE, h, 0};
    TrackMouseEvent(&t);
    InvalidateRect(h, nullptr, TRUE);
  } else if (msg == WM_MOUSELEAVE) {
    s.hovered = false;
    InvalidateRect(h, nullptr, TRUE);
  }
  if (s.kind == ctlCheckbox) return checkboxMessage(h, s, msg, wp, lp);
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

WNDPROC messageOrigProc = nullptr;

// The message line is read as text, and its changes are announced (ui-win32.cc).
LRESULT CALLBACK messageProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (LRESULT r = 0; msg == WM_GETOBJECT && answerGetObject(h, accessStaticText, wp, lp, &r)) return r;
  return CallWindowProcW(messageOrigProc, h, msg, wp, lp);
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
  // Drawn whether or not the system hides keyboard cues: the window has no
  // other way to show where the keys go.
  bool focused = d->itemState & ODS_FOCUS;
  switch (s.kind) {
    case ctlCloseButton:
      drawCloseButton(d->hDC, d->rcItem, s.hovered, pressed, focused);
      break;
    case ctlCheckbox:
      drawCheckbox(d->hDC, d->rcItem, s.checked ? *s.checked : false, s.hovered, focused, s.text);
      break;
    default:
      drawButton(d->hDC, d->rcItem, s.text, s.hovered, pressed, disabled, focused);
      break;
  }
  return true;
}

void placeControls(uiApp* app, const uiLayout& l) {
  std::vector<HFONT> old;
  old.swap(app->fonts);
  for (const uiFontSpec& f : kFontSpecs)
    app->fonts.push_back(createFont(L"Segoe UI", scaled(f.height, uiScale), f.bold));
  for (const placedControl& p : app->placed) {
    const uiRect& r = l.*(p.where);
    SetWindowPos(p.hwnd, nullptr, r.x, r.y, r.w, r.h, SWP_NOZORDER | SWP_NOACTIVATE);
    HFONT f = p.font ? app->fonts[p.font - 1] : nullptr;
    if (f) SendMessageW(p.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
    if (auto e = editStates.find(p.hwnd); e != editStates.end()) e->second.font = f;
  }
  // No control holds an old font any more.
  for (HFONT f : old)
    if (f) DeleteObject(f);
}

void cycleFocus(uiApp* app, bool backward) {
  const HWND order[] = {app->hEmail, app->hPass, app->hRemem, app->hLogin, app->hClose};
  constexpr int n = static_cast<int>(sizeof(order) / sizeof(order[0]));
  HWND f = GetFocus();
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (order[i] == f) at = i;
  // From nowhere, Tab starts at the first control and Shift+Tab at the last.
  if (at < 0) at = backward ? 0 : n - 1;
  for (int step = 1; step <= n; ++step) {
    HWND next = order[((at + (backward ? -step : step)) % n + n) % n];
    if (IsWindowEnabled(next) && IsWindowVisible(next)) {
      SetFocus(next);
      return;
    }
  }
}

void createControls(HINSTANCE instance) {
  uiApp* app = activeApp;
  const bool hasSubtitle = !app->setup.subtitle.empty();
  const uiLayout l = layoutWindow(uiScale, hasSubtitle);
  auto make = [&](const wchar_t* cls, std::string_view text, DWORD style, uiRect uiLayout::*where, int id, int fontNo) {
    const uiRect& r = l.*where;
    HWND h = createWindow(cls, text, WS_CHILD | style, r.x, r.y, r.w, r.h, app->hwnd, id, instance);
    app->placed.push_back({h, where, fontNo});
    return h;
  };
  constexpr DWORD shown = WS_VISIBLE;

  // Named for screen readers; the glyph is drawn.
  app->hClose = make(L"BUTTON", "Close", shown | WS_TABSTOP | BS_OWNERDRAW, &uiLayout::close, idClose, 2);
  make(L"STATIC", app->setup.title, shown | SS_CENTER, &uiLayout::title, 0, 3);
  if (hasSubtitle) make(L"STATIC", app->setup.subtitle, shown | SS_CENTER, &uiLayout::subtitle, 0, 4);
  make(L"STATIC", "", shown | SS_ETCHEDHORZ, &uiLayout::rule, 0, 0);
  // A field takes its accessible name from the label made just before it;
  // these are never shown (the placeholders say the same on screen).
  make(L"STATIC", "Email", SS_LEFT, &uiLayout::email, idEmailLabel, 0);
  app->hEmail = make(L"EDIT", "", shown | WS_TABSTOP | ES_AUTOHSCROLL, &uiLayout::email, idEmail, 2);
  make(L"STATIC", "Password", SS_LEFT, &uiLayout::password, idPassLabel, 0);
  app->hPass = make(L"EDIT", "", shown | WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, &uiLayout::password, idPass, 2);
  SendMessageW(app->hPass, EM_SETPASSWORDCHAR, 0x25CF, 0);
  app->hRemem = make(L"BUTTON", "Remember me", shown | WS_TABSTOP | BS_CHECKBOX, &uiLayout::remember, idRemember, 5);
  SendMessageW(app->hRemem, BM_SETCHECK, app->remember ? BST_CHECKED : BST_UNCHECKED, 0);
  app->hLogin = make(L"BUTTON", "LOGIN", shown | WS_TABSTOP | BS_OWNERDRAW, &uiLayout::login, idLogin, 2);
  EnableWindow(app->hLogin, FALSE);
  // Long texts wrap, breaking a word too long for a line rather than losing its end.
  app->hMessage = make(L"STATIC", "", shown | SS_LEFT | SS_EDITCONTROL, &uiLayout::message, 0, 1);
  make(L"STATIC", kCredit, shown | SS_LEFT, &uiLayout::mark, 0, 1);
  app->hStatus = make(L"STATIC", "CONNECTING", shown | SS_RIGHT, &uiLayout::status, 0, 6);
  app->hDetail = make(L"STATIC", detailText(app->setup.key, "", app->setup.launcherVersion), shown | SS_RIGHT,
                      &uiLayout::detail, 0, 1);
  placeControls(app, l);
  trackEdit(app->hEmail, "Email", app->fonts[1]);
  trackEdit(app->hPass, "Password", app->fonts[1]);
  trackControl(app->hClose, ctlCloseButton, nullptr);
  trackControl(app->hLogin, ctlButton, nullptr);
  trackControl(app->hRemem, ctlCheckbox, &app->remember);
  messageOrigProc = getWndProc(app->hMessage);
  setWndProc(app->hMessage, messageProc);
  // Giving fonts painted the status word before hStatus named it, so in the
  // label colour: paint it again in the status colour (red until a poll succeeds).
  InvalidateRect(app->hStatus, nullptr, TRUE);
  SetFocus(app->hEmail);
}

}  // namespace window
