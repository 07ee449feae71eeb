/*
 * Does the work behind the launcher window, the status poll and the sign-in, and reports through
 * posted events instead of touching the window. runSignIn goes through claim, login, save, update
 * and launch, each a replaceable function in signInSteps. A failure that stops it posts a message
 * and then evIdle, and a started game posts evClose. Once the parent context is found ended after
 * the login or the update, it returns without posting more.
 */
#include "vornlaunch/ui_flow.h"

#include <functional>
#include <thread>

#include "auth/identity.h"
#include "support/format.h"
#include "vornlaunch/folderlock.h"
#include "vornlaunch/launch.h"
#include "vornlaunch/server.h"
#include "vornlaunch/updates.h"

namespace vornlaunch {

void uiEventQueue::push(uiEvent e) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(std::move(e));
}

// Hands over the events in the order they were pushed and leaves the queue empty; the swap keeps
// the lock short.
std::vector<uiEvent> uiEventQueue::take() {
  std::vector<uiEvent> taken;
  std::lock_guard<std::mutex> lock(mu_);
  taken.swap(queue_);
  return taken;
}

// Key "abc" with version "1.2" gives "abc-v1.2"; an empty version is replaced by the launcher's
// own.
std::string detailText(std::string_view key, std::string_view version) {
  return support::Sprintf("%s-v%s", key, version.empty() ? std::string_view(LauncherVersion) : version);
}

// An empty result means the input may be sent. Blank fields are tested first, so a missing address
// gets the prompt to fill it in, not the complaint about its form.
std::string checkLoginInput(std::string_view email, std::string_view password) {
  if (email.empty() || password.empty()) return kEnterCredentialsText;
  // The validator's own wording is for the command line; the window explains in its own words.
  if (auth::ValidateEmail(email)) return kBadEmailText;
  return "";
}

void runStatusPoll(const statusRequest& req, const PostFn& post) {
  support::Context ctx = req.parent.WithTimeout(req.timeout);
  launchwire::Status st;
  // Why the server is unreachable or not ready is for the log, not the player.
  if (NewServerClient(req.host, req.port).Status(ctx, &st)) {
    post({evStatus, kUnreachableText, false, ""});
    return;
  }
  post({evStatus, "", true, st.Version});
}

namespace {

// Sleeps for `d`, or less when `ctx` ends first.
void pause(const support::Context& ctx, std::chrono::milliseconds d) {
  // Sleeping in slices lets a cancelled context end the wait after about one slice.
  const auto until = support::Clock::now() + d;
  while (!ctx.Done() && support::Clock::now() < until) std::this_thread::sleep_for(support::kPollSlice);
}

}  // namespace

signInSteps defaultSignInSteps() {
  signInSteps s;
  s.claim = claimClientFolder;
  s.login = [](const support::Context& ctx, const Config& cfg, std::string_view email, std::string_view password,
               uint32_t* accountID, std::string* label) {
    return NewServerClient(cfg.Host, cfg.AuthPort).Login(ctx, email, password, accountID, label);
  };
  s.save = [](const Config& cfg) { return cfg.Save(); };
  s.update = [](const support::Context& ctx, const Config& cfg, update::ProgressFn progress) {
    // The launcher first: its text shows in the message line, then the client's progress follows.
    bool updated = false;
    // A failed launcher update becomes a progress text only, and the client update still runs.
    if (support::Error w = runSelfUpdate(ctx, cfg, nullptr, &updated)) {
      if (progress) progress(0, "Launcher update skipped: " + w.message());
    } else if (updated && progress) {
      progress(0, update::kLauncherUpdatedText);
      pause(ctx, kLauncherNoticeHold);
    }
    update::UpdateResult result;
    return runUpdate(ctx, cfg, std::move(progress), &result);
  };
  s.launch = [](const Config& cfg, uint32_t accountID, std::string_view label, const Game& game,
                const LaunchOptions& launch) { return Launch(cfg, accountID, label, game, launch); };
  return s;
}

void runSignIn(signInRequest req, const signInSteps& steps, const PostFn& post) {
  // Held to the end, the game's start included: it never starts on a folder
  // another launcher is changing.
  support::FileLock hold;
  if (!req.cfg.UpdateURL.empty() && steps.claim) {
    if (support::Error err = steps.claim(req.cfg, &hold)) {
      post({evMessage, err.message(), false, ""});
      post({evIdle, "", false, ""});
      return;
    }
  }
  uint32_t accountID = 0;
  std::string label;
  {
    support::Context ctx = req.parent.WithTimeout(req.loginTimeout);
    support::Error err = steps.login(ctx, req.cfg, req.email, req.password, &accountID, &label);
    // Checked before `err`, because a closed window also makes the login fail and nobody is left
    // to read the message. A login that merely times out leaves the parent running and is
    // reported.
    if (req.parent.Done()) return;
    if (err) {
      post({evMessage, err.message(), false, ""});
      post({evIdle, "", false, ""});
      return;
    }
  }

  Config& cfg = req.cfg;
  cfg.Remember = req.remember;
  // Without "remember", blanks are saved, which also wipes credentials stored by an earlier
  // sign-in.
  cfg.Email = req.remember ? req.email : "";
  cfg.Password = req.remember ? req.password : "";
  if (support::Error err = steps.save(cfg)) {
    post({evMessage, "Could not save launcher.ini: " + err.message(), false, ""});
  }

  if (label.empty()) label = accountLabelFromEmail(req.email);

  if (!cfg.UpdateURL.empty()) {
    update::progressReceiver receiver([&post](const std::string& text) { post({evMessage, text, false, ""}); });
    support::Context ctx = req.parent.WithTimeout(req.updateTimeout);
    // Passed by reference so that the step reports to this very receiver; it must not be called
    // after the block ends.
    support::Error err = steps.update(ctx, cfg, std::ref(receiver));
    ctx.Cancel();
    // The player closed the window: no game starts behind their back.
    if (req.parent.Done()) return;
    // Not fatal: the launch goes on with the files already there.
    if (err) post({evMessage, "Update skipped: " + err.message(), false, ""});
  }

  post({evMessage, kStartingText, false, ""});
  if (support::Error err = steps.launch(cfg, accountID, label, req.game, req.launch)) {
    post({evMessage, err.message(), false, ""});
    post({evIdle, "", false, ""});
    return;
  }
  post({evClose, "", false, ""});
}

}  // namespace vornlaunch
