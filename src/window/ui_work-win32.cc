// The window's side of its workers: the status poll and the sign-in they
// run, the events they post back, and how the form shows them.
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "support/process.h"
#include "window/ui-win32.h"
#include "window/winapi-win32.h"

namespace window {

namespace {

void invalidate(HWND h) { InvalidateRect(h, nullptr, TRUE); }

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

}  // namespace

void post(uiApp* app, uiEvent e) {
  app->queue.push(std::move(e));
  // Fails without effect once the window is gone.
  PostMessageW(app->hwnd, wmUIEvent, 0, 0);
}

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

// The window is gone: running workers are told to stop and given a moment.
// One still running after that would meet the globals that a normal return
// destroys, so the process then ends without running any destructor.
void endWorkers(uiApp* app) {
  app->life.Cancel();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (app->workers.load() > 0 && std::chrono::steady_clock::now() < deadline) Sleep(10);
  if (app->workers.load() > 0) support::ExitNow(0);
}

}  // namespace window
