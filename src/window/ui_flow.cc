#include "window/ui_flow.h"

#include <functional>

#include "auth/identity.h"
#include "support/format.h"
#include "window/ui_message.h"

namespace window {

void uiEventQueue::push(uiEvent e) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(std::move(e));
}

std::vector<uiEvent> uiEventQueue::take() {
  std::vector<uiEvent> taken;
  std::lock_guard<std::mutex> lock(mu_);
  taken.swap(queue_);
  return taken;
}

std::string detailText(std::string_view key, std::string_view version, std::string_view launcherVersion) {
  return support::Sprintf("%s-v%s", key, version.empty() ? launcherVersion : version);
}

std::string checkLoginInput(std::string_view email, std::string_view password) {
  if (email.empty() || password.empty()) return kEnterCredentialsText;
  // The validator's own wording is for the command line; the window explains in its own words.
  if (auth::ValidateEmail(email)) return kBadEmailText;
  return "";
}

void runStatusPoll(const statusRequest& req, const StatusFn& status, const PostFn& post) {
  support::Context ctx = req.parent.WithTimeout(req.timeout);
  std::string version;
  // Why the server is unreachable or not ready is for the log, not the player.
  if (status(ctx, &version)) {
    post({evStatus, kUnreachableText, false, ""});
    return;
  }
  post({evStatus, "", true, version});
}

namespace {

uiEvent problem(std::string text) { return {evMessage, std::move(text), false, "", kWeightProblem}; }
uiEvent progress(std::string text) { return {evMessage, std::move(text), false, "", kWeightProgress}; }

}  // namespace

void runSignIn(signInRequest req, const signInSteps& steps, const PostFn& post) {
  // Held to the end, the game's start included: it never starts on a folder
  // another launcher is changing.
  support::FileLock hold;
  if (steps.update && steps.claim) {
    if (support::Error err = steps.claim(&hold)) {
      post(problem(err.message()));
      post({evIdle, "", false, ""});
      return;
    }
  }
  uint32_t accountID = 0;
  std::string label;
  {
    support::Context ctx = req.parent.WithTimeout(req.loginTimeout);
    support::Error err = steps.login(ctx, req.email, req.password, &accountID, &label);
    if (req.parent.Done()) return;
    if (err) {
      post(problem(err.message()));
      post({evIdle, "", false, ""});
      return;
    }
  }

  if (support::Error err = steps.save(req.remember, req.remember ? req.email : "", req.remember ? req.password : "")) {
    post(problem("Could not save launcher.ini: " + err.message()));
  }

  if (steps.update && !req.skipUpdate) {
    update::progressReceiver receiver([&post](const std::string& text) { post(progress(text)); });
    support::Context ctx = req.parent.WithCancel();
    support::Error err = steps.update(ctx, std::ref(receiver));
    ctx.Cancel();
    // The player closed the window: no game starts behind their back.
    if (req.parent.Done()) return;
    // An old client is not started behind the player's back, whether the
    // update failed, was cancelled or ran out of time: they choose.
    if (err) {
      post(problem(updateFailedText(err.message())));
      post({evUpdateFailed, "", false, ""});
      return;
    }
  }

  post(progress(kStartingText));
  if (support::Error err = steps.launch(accountID, label)) {
    post(problem(err.message()));
    post({evIdle, "", false, ""});
    return;
  }
  post({evClose, "", false, ""});
}

}  // namespace window
