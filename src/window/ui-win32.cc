// The launcher window: start-up, message loop and window procedure. What the
// workers post and what starts them is in ui_work-win32.cc.
#include "window/ui-win32.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include "support/filelock.h"
#include "support/format.h"
#include "support/process.h"
#include "support/strings.h"
#include "support/win32.h"
#include "window/ui_layout.h"
#include "window/winapi-win32.h"

namespace window {

uiApp* activeApp = nullptr;
double uiScale = 1.0;

namespace {

constexpr char kCaption[] = "Vorn Launcher";
constexpr UINT_PTR kPollTimer = 1;

void invalidate(HWND h) { InvalidateRect(h, nullptr, TRUE); }

void messageLoop(uiApp* app) {
  MSG m;
  for (;;) {
    int r = static_cast<int>(GetMessageW(&m, nullptr, 0, 0));
    if (r == 0 || r == -1) return;
    if (m.message == WM_KEYDOWN) {
      if (m.wParam == VK_TAB) {
        cycleFocus(app, GetKeyState(VK_SHIFT) < 0);
        continue;
      }
      if (m.wParam == VK_RETURN) {
        // Enter signs in from anywhere in the form; on the close button it closes.
        HWND f = GetFocus();
        if (f == app->hClose) {
          DestroyWindow(app->hwnd);
          continue;
        }
        if (f == app->hEmail || f == app->hPass || f == app->hRemem || f == app->hLogin) {
          submitLogin(app);
          continue;
        }
      }
      if (m.wParam == VK_ESCAPE) {
        DestroyWindow(app->hwnd);
        continue;
      }
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  uiApp* app = activeApp;
  switch (msg) {
    case WM_DESTROY:
      KillTimer(hwnd, kPollTimer);
      PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_ERASEBKGND:
      if (app && app->bg) app->bg->paint(reinterpret_cast<HDC>(wp));
      return 1;
    case WM_DRAWITEM:
      if (handleDrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lp))) return 1;
      break;
    case WM_COMMAND:
      if (!app) break;
      switch (LOWORD(wp)) {
        case idRemember:
          app->remember = !app->remember;
          SendMessageW(app->hRemem, BM_SETCHECK, app->remember ? BST_CHECKED : BST_UNCHECKED, 0);
          invalidate(app->hRemem);
          return 0;
        case idEmail:
        case idPass:
          // Typing is the player acting on what the line said.
          if (HIWORD(wp) == EN_CHANGE) app->line.release();
          return 0;
        case idLogin:
          submitLogin(app);
          return 0;
        case idClose:
          DestroyWindow(hwnd);
          return 0;
      }
      break;
    case WM_TIMER:
      if (wp == kPollTimer && app) {
        pollStatus(app);
        return 0;
      }
      break;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      if (app && app->bg) {
        HDC dc = reinterpret_cast<HDC>(wp);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, rgbHex(kLabelColour));
        return reinterpret_cast<LRESULT>(app->bg->editBrush);
      }
      break;
    case WM_CTLCOLORBTN: {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, rgbHex(kLabelColour));
      return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    }
    case WM_CTLCOLORSTATIC:
      if (app && app->bg) {
        HWND control = reinterpret_cast<HWND>(lp);
        uint32_t colour = kLabelColour;
        if (control == app->hStatus) colour = app->online ? kOnlineColour : kOfflineColour;
        return reinterpret_cast<LRESULT>(app->bg->paintUnder(reinterpret_cast<HDC>(wp), control, hwnd, rgbHex(colour)));
      }
      break;
    case WM_LBUTTONDOWN:
      // A press anywhere on the frameless window's background moves it.
      ReleaseCapture();
      SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
      return 0;
    case wmUIEvent:
      if (app) drainEvents(app);
      return 0;
    case WM_DPICHANGED:
      if (app && app->bg) {
        changeScale(app, LOWORD(wp), reinterpret_cast<const RECT*>(lp));
        return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

support::Error runUI(const uiSetup& setup, const uiSteps& steps) {
  // One window per client folder: a second start (a double double-click)
  // brings the open one forward and ends.
  support::FileLock windowLock;
  bool taken = false;
  steps.lockFolder(&windowLock, &taken);
  if (taken) {
    raiseOtherWindow(steps);
    return support::Error();
  }
  if (windowLock.held()) windowLock.WriteNote(support::Sprintf("%d\n", GetCurrentProcessId()));

  // Lives until the process ends: workers may still post after the window is gone.
  uiApp* app = new uiApp;
  app->setup = setup;
  app->steps = steps;
  app->remember = setup.remember;
  activeApp = app;
  pickProc();

  becomeDpiAware();
  // The window opens centred on the primary screen, at its scale; a screen
  // of another scale, or a change of scale, arrives as WM_DPICHANGED.
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  uiScale = scaleForDpi(dpi);

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = wndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The .exe's first icon at the sizes this screen's scale asks for; the
  // taskbar and Alt+Tab take the large one, the window's corner the small.
  wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kAppIcon), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kAppIcon), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  wc.lpszClassName = kWindowClassName;
  if (!RegisterClassExW(&wc)) {
    messageBox(kCaption, support::Sprintf("RegisterClassEx failed: %v", support::Win32ErrorText(GetLastError())));
    return support::Error();
  }

  const uiLayout l = layoutWindow(uiScale, !setup.subtitle.empty());
  uiPoint at = centreWindow(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), l.width, l.height);
  HWND hwnd = createWindow(kWindowClassName, setup.title + " Launcher",
                           WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_MINIMIZEBOX | WS_SYSMENU, at.x, at.y, l.width,
                           l.height, nullptr, 0, instance);
  if (!hwnd) {
    messageBox(kCaption, support::Sprintf("CreateWindowEx failed: %v", support::Win32ErrorText(GetLastError())));
    return support::Error();
  }
  app->hwnd = hwnd;

  auto* bg = new background;
  if (support::Error err = composeBackground(l.width, l.height, l.panelLeft, bg)) {
    delete bg;
    messageBox(kCaption, err.message());
    return support::Error();
  }
  app->bg = bg;
  // The window was shown (and erased, with nothing to paint yet) when it was
  // created; erase it again now that the art exists.
  InvalidateRect(hwnd, nullptr, TRUE);

  createControls(instance);
  if (setup.remember && !setup.email.empty()) {
    setText(app->hEmail, setup.email);
    setText(app->hPass, setup.password);
  }
  // Until the player types, what the settings said stays in view.
  std::string notices;
  for (const std::string& n : setup.notices) notices += (notices.empty() ? "" : "\n") + n;
  if (!notices.empty()) setMessage(app, notices, kWeightProblem);
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);

  pollStatus(app);
  SetTimer(hwnd, kPollTimer, 10000, nullptr);

  messageLoop(app);
  bg->release();
  endWorkers(app);
  return support::Error();
}

}  // namespace window
