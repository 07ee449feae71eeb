// The launcher window: start-up, message loop, window procedure, the event
// queue from the workers, and the status poll and sign-in flow.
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

constexpr wchar_t kClassName[] = L"KeshReveVuveduvoWindow";
constexpr char kCaption[] = "Vorn Launcher";
constexpr UINT_PTR kPollTimer = 1;

void invalidate(HWND h) { InvalidateRect(h, nullptr, TRUE); }

// The line takes the text when it weighs enough (ui_message.h); the log gets
// every text shown, in full, and a screen reader hears of each change.
void setMessage(uiApp* app, std::string_view text, msgWeight weight) {
  const std::string before = app->line.text();
  if (!app->line.offer(text, weight)) return;
  if (app->line.text() == before) return;
  if (!text.empty() && app->steps.log) app->steps.log(text);
  setText(app->hMessage, shortenPaths(text));
  invalidate(app->hMessage);
  NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, app->hMessage, OBJID_CLIENT, CHILDID_SELF);
}

void setLoginEnabled(uiApp* app, bool enabled) {
  app->loginEnabled = enabled;
  EnableWindow(app->hLogin, enabled ? TRUE : FALSE);
  invalidate(app->hLogin);
}

void applyStatus(uiApp* app, bool online, const std::string& version, const std::string& text) {
  app->online = online;
  setText(app->hStatus, online ? "ONLINE" : "OFFLINE");
  setText(app->hDetail, detailText(app->setup.key, version, app->setup.launcherVersion));
  invalidate(app->hStatus);
  invalidate(app->hDetail);
  // A running sign-in keeps LOGIN and the message line to itself.
  if (app->busy) return;
  setLoginEnabled(app, online);
  setMessage(app, text, kWeightStatus);
}

void pollStatus(uiApp* app) {
  if (app->polling) return;
  app->polling = true;
  statusRequest req;
  req.parent = app->life;
  ++app->workers;
  std::thread([app, req] {
    runStatusPoll(req, app->steps.status, [app](uiEvent e) { post(app, std::move(e)); });
    app->polling = false;
    --app->workers;
  }).detach();
}

void submitLogin(uiApp* app) {
  if (!app->loginEnabled || app->busy) return;
  // Signing in again is the player acting on whatever the line said.
  app->line.release();
  std::string email = getText(app->hEmail);
  std::string password = getText(app->hPass);
  std::string problem = checkLoginInput(email, password);
  if (!problem.empty()) {
    setMessage(app, problem, kWeightProblem);
    return;
  }
  app->busy = true;
  setLoginEnabled(app, false);
  setMessage(app, kSigningInText, kWeightProgress);

  signInRequest req;
  req.email = email;
  req.password = password;
  req.remember = app->remember;
  req.parent = app->life;
  req.skipUpdate = app->skipUpdate;
  app->skipUpdate = false;
  // Not joined: closing the window cancels it and waits only briefly (see
  // endWorkers). The settings and the hand-off are each replaced in one
  // rename, so an abandoned write never leaves a torn file.
  ++app->workers;
  std::thread([app, req = std::move(req), steps = app->steps.signIn()]() mutable {
    runSignIn(std::move(req), steps, [app](uiEvent e) { post(app, std::move(e)); });
    --app->workers;
  }).detach();
}

void drainEvents(uiApp* app) {
  for (uiEvent& e : app->queue.take()) {
    switch (e.kind) {
      case evStatus:
        applyStatus(app, e.online, e.version, e.text);
        break;
      case evMessage:
        setMessage(app, e.text, static_cast<msgWeight>(e.weight));
        break;
      case evIdle:
      case evUpdateFailed:
        app->busy = false;
        app->skipUpdate = e.kind == evUpdateFailed;
        app->line.settle();
        setLoginEnabled(app, app->online);
        break;
      case evClose:
        DestroyWindow(app->hwnd);
        break;
      default:
        break;
    }
  }
}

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

// The window is gone: running workers are told to stop and given a moment.
// One still running after that would meet the globals that a normal return
// destroys, so the process then ends without running any destructor.
void endWorkers(uiApp* app) {
  app->life.Cancel();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (app->workers.load() > 0 && std::chrono::steady_clock::now() < deadline) Sleep(10);
  if (app->workers.load() > 0) support::ExitNow(0);
}

// The launcher window of process `pid`, brought to the front; false while it has none.
bool raiseWindowOf(DWORD pid) {
  struct search {
    DWORD pid;
    HWND found;
  } s{pid, nullptr};
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        wchar_t cls[64] = {};
        if (owner != s->pid || !GetClassNameW(h, cls, 64) || std::wstring_view(cls) != kClassName) return TRUE;
        s->found = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  if (!s.found) return false;
  if (IsIconic(s.found)) ShowWindow(s.found, SW_RESTORE);
  // Activation alone does not raise a window everywhere (Wine without a
  // window manager keeps the order): both, so it is on top and has the keys.
  BringWindowToTop(s.found);
  SetForegroundWindow(s.found);
  return true;
}

// Another launcher's window is open on this client folder: its process id is
// the lock file's note. One that is still starting gets a moment to show.
void raiseOtherWindow(const uiSteps& steps) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    std::string note;
    if (!steps.readLockNote(&note)) {
      std::optional<uint64_t> pid = support::ParseUint64(support::TrimSpace(note));
      if (pid && raiseWindowOf(static_cast<DWORD>(*pid))) return;
    }
    Sleep(100);
  } while (std::chrono::steady_clock::now() < deadline);
}

}  // namespace

void post(uiApp* app, uiEvent e) {
  app->queue.push(std::move(e));
  // Fails without effect once the window is gone.
  PostMessageW(app->hwnd, wmUIEvent, 0, 0);
}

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
  wc.lpszClassName = kClassName;
  if (!RegisterClassExW(&wc)) {
    messageBox(kCaption, support::Sprintf("RegisterClassEx failed: %v", support::Win32ErrorText(GetLastError())));
    return support::Error();
  }

  const uiLayout l = layoutWindow(uiScale, !setup.subtitle.empty());
  uiPoint at = centreWindow(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), l.width, l.height);
  HWND hwnd = createWindow(kClassName, setup.title + " Launcher",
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
