#include "vornlaunch/window_steps.h"

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "launchwire/launchwire.h"
#include "runlog/runlog.h"
#include "support/format.h"
#include "support/fs.h"
#include "update/selfupdate.h"
#include "vornlaunch/folderlock.h"
#include "vornlaunch/launch.h"
#include "vornlaunch/modes.h"
#include "vornlaunch/server.h"
#include "vornlaunch/update_run.h"

namespace vornlaunch {

namespace {

// Sleeps for `d`, or less when `ctx` ends first.
void pause(const support::Context& ctx, std::chrono::milliseconds d) {
  const auto until = support::Clock::now() + d;
  while (!ctx.Done() && support::Clock::now() < until) std::this_thread::sleep_for(support::kPollSlice);
}

}  // namespace

window::uiSetup windowSetup(const Config& cfg, const Game& game) {
  window::uiSetup s;
  s.title = game.Title;
  s.subtitle = game.Subtitle;
  s.key = game.Key;
  s.launcherVersion = LauncherVersion;
  s.remember = cfg.Remember;
  s.email = cfg.Email;
  s.password = cfg.Password;
  return s;
}

window::uiSteps windowSteps(const Config* cfg, const Game& game, const LaunchOptions& launch) {
  window::uiSteps s;
  s.lockFolder = [cfg](support::FileLock* lock, bool* taken) { lockClientFolder(*cfg, kWindowSlot, lock, taken); };
  s.readLockNote = [cfg](std::string* note) {
    std::string dir;
    if (support::Error err = cfg->ResolveClientDir(&dir)) return err;
    return support::ReadFile(support::JoinPath(dir, kFolderLockName), note);
  };
  // The settings do not change while the window is open: a sign-in saves its own copy.
  s.status = [host = cfg->Host, port = cfg->AuthPort](const support::Context& ctx, std::string* version) {
    launchwire::Status st;
    support::Error err = NewServerClient(host, port).Status(ctx, &st);
    *version = err ? "" : st.Version;
    return err;
  };
  s.signIn = [cfg, game, launch] { return signInStepsFor(*cfg, game, launch); };
  // What the player saw, for whoever reads the log later.
  s.log = [](std::string_view message) { runlog::Write("window shows: " + std::string(message)); };
  return s;
}

window::signInSteps signInStepsFor(const Config& cfg, const Game& game, const LaunchOptions& launch) {
  // The window (and the settings it borrows) may be gone while the worker
  // still saves; every step of one sign-in works on this copy.
  auto own = std::make_shared<Config>(cfg);
  window::signInSteps s;
  s.login = [own](const support::Context& ctx, std::string_view email, std::string_view password, uint32_t* accountID,
                  std::string* label) {
    support::Error err = NewServerClient(own->Host, own->AuthPort).Login(ctx, email, password, accountID, label);
    // The hand-off needs a label, and a server may give none.
    if (!err && label->empty()) *label = accountLabelFromEmail(email);
    runlog::Write(err ? "sign-in failed: " + err.message()
                      : support::Sprintf("signed in as %s -> account id %d", email, *accountID));
    return err;
  };
  s.save = [own](bool remember, std::string_view email, std::string_view password) {
    own->Remember = remember;
    own->Email = email;
    own->Password = password;
    // Only what the player changed in the window: this run's flags stay out of the file.
    return own->SaveCredentials(remember, email, password);
  };
  s.launch = [own, game, launch](uint32_t accountID, std::string_view label) {
    support::Error err = Launch(*own, accountID, label, game, launch);
    if (err) runlog::Write("launch failed: " + err.message());
    return err;
  };
  if (own->UpdateURL.empty()) return s;
  s.claim = [own](support::FileLock* lock) { return updateRun(*own).claim(lock); };
  s.update = [own](const support::Context& ctx, update::ProgressFn shown) {
    updateRun run(*own);
    run.show.progress = std::move(shown);
    // The launcher first: its text shows in the message line, then the client's progress follows.
    run.show.launcherSkipped = [&run](const support::Error& w) {
      run.progress(0, "Launcher update skipped: " + w.message());
    };
    run.show.launcherUpdated = [&run] {
      run.progress(0, update::kLauncherUpdatedText);
      pause(run.context(), kLauncherNoticeHold);
    };
    // Beside the final line on the message line, long enough to be read.
    run.show.siteNotHeard = [&run](const std::string& reason) {
      run.progress(1, reason);
      pause(run.context(), kLauncherNoticeHold);
    };
    update::UpdateResult result;
    return run.run(ctx, &result);
  };
  return s;
}

support::Error runUI(Config* cfg, const Game& game, const LaunchOptions& launch,
                     const std::vector<std::string>& notices) {
  runlog::Write("window opened");
  window::uiSetup setup = windowSetup(*cfg, game);
  setup.notices = notices;
  return window::runUI(setup, windowSteps(cfg, game, launch));
}

}  // namespace vornlaunch
