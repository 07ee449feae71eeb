// The command-line sign-in: account, update, hand-off, client start, one
// printed line per step.
#include <chrono>

#include "runlog/runlog.h"
#include "support/context.h"
#include "support/filelock.h"
#include "support/format.h"
#include "support/strings.h"
#include "vornlaunch/clientfolder.h"
#include "vornlaunch/eventlog.h"
#include "vornlaunch/folderlock.h"
#include "vornlaunch/launch.h"
#include "vornlaunch/modes.h"
#include "vornlaunch/output.h"
#include "vornlaunch/server.h"
#include "vornlaunch/updates.h"

namespace vornlaunch {

namespace {

constexpr auto kSignInTimeout = std::chrono::seconds(15);
constexpr auto kUpdateTimeout = std::chrono::seconds(600);

}  // namespace

support::Error runCLI(const options& o, const Game& game) {
  const Config& cfg = o.cfg;
  const bool updating = !o.skipUpdate && !cfg.UpdateURL.empty();
  // Before the sign-in: a folder another launcher is updating ends the run
  // before the server is asked, and the client never starts on half its files.
  if (support::Error e = checkClientFolder(cfg)) return e;
  support::FileLock hold;
  if (updating) {
    if (support::Error e = claimClientFolder(cfg, &hold)) return e;
  }
  uint32_t accountID = 0;
  std::string label;
  if (o.serial != 0) {
    // Development path: nobody is signed in and the server is not asked.
    accountID = o.serial;
    label = o.label;
    printOut(support::Sprintf("using account id %d (%s)\n", accountID, label));
  } else {
    support::Context ctx = support::Context::Background().WithTimeout(kSignInTimeout);
    support::Error err = NewServerClient(cfg.Host, cfg.AuthPort).Login(ctx, o.email, o.password, &accountID, &label);
    ctx.Cancel();
    if (err) return err;
    if (label.empty()) label = accountLabelFromEmail(o.email);
    printOut(support::Sprintf("signed in as %s -> account id %d\n", o.email, accountID));
  }

  if (updating) {
    support::Context ctx = support::Context::Background().WithTimeout(kUpdateTimeout);
    // Nothing of the update is printed but its outcome; the log keeps its steps.
    std::string dir;
    if (cfg.ResolveClientDir(&dir)) dir.clear();
    runlog::Write(support::Sprintf("updating %s from %s", dir, cfg.UpdateURL));
    printSelfUpdate(ctx, cfg, logNotices(nullptr));
    update::UpdateResult result;
    support::Error err = runUpdate(ctx, cfg, logPhases(nullptr), &result, logNotices(nullptr));
    ctx.Cancel();
    // The files already there are still a playable client.
    if (err) {
      printErr("update skipped: " + support::EscapeControls(err.message()) + "\n");
    } else {
      logUpdateResult(err, result);
      if (result.Updated > 0) printOut(support::Sprintf("updated %d client file(s)\n", result.Updated));
    }
    // The cached manifest carried the run: a site that moved or broke must not go unnoticed.
    if (std::string reason = updateServerReason(result); !err && !reason.empty()) {
      printErr("revevuveduvo: " + support::EscapeControls(reason) + "\n");
    }
  }

  if (support::Error err = Launch(cfg, accountID, label, game, o.launch)) return err;

  std::string clientDir;
  if (cfg.ResolveClientDir(&clientDir)) clientDir.clear();
  printOut(support::Sprintf("handoff written to %s (world %s:%d, account id %d)\n", clientDir, cfg.Host, cfg.GamePort,
                            accountID));
  if (o.launch.NoLaunch) {
    printOut("write-only: not starting the client\n");
  } else {
    printOut(support::Sprintf("started %s\n", firstNonEmpty({cfg.ClientBinary, kDefaultClientBinary})));
  }
  return support::Error();
}

}  // namespace vornlaunch
