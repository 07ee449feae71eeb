// The command-line sign-in: account, update, hand-off, client start, one
// printed line per step.
#include <chrono>

#include "support/context.h"
#include "support/filelock.h"
#include "support/format.h"
#include "support/strings.h"
#include "vornlaunch/clientfolder.h"
#include "vornlaunch/launch.h"
#include "vornlaunch/modes.h"
#include "vornlaunch/output.h"
#include "vornlaunch/server.h"
#include "vornlaunch/update_run.h"

namespace vornlaunch {

namespace {

constexpr auto kSignInTimeout = std::chrono::seconds(15);

}  // namespace

support::Error runCLI(const options& o, const Game& game) {
  const Config& cfg = o.cfg;
  const bool updating = !o.skipUpdate && !cfg.UpdateURL.empty();
  // Before the sign-in: a folder another launcher is updating ends the run
  // before the server is asked, and the client never starts on half its files.
  if (support::Error e = checkClientFolder(cfg)) return e;
  updateRun run(cfg);
  support::FileLock hold;
  if (updating) {
    if (support::Error e = run.claim(&hold)) return e;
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
    // Nothing of the update is printed but its outcome; the log keeps its steps.
    run.show = terminalDisplay();
    run.show.logOutcome = updateDisplay::outcomeLog::afterSuccess;
    run.show.outcome = [](const support::Error& err, const update::UpdateResult& r) {
      // The files already there are still a playable client.
      if (err) {
        printErr("update skipped: " + support::EscapeControls(err.message()) + "\n");
      } else if (r.Updated > 0) {
        printOut(support::Sprintf("updated %d client file(s)\n", r.Updated));
      }
    };
    run.show.siteNotHeard = [](const std::string& reason) {
      printErr("revevuveduvo: " + support::EscapeControls(reason) + "\n");
    };
    // Its error was shown and the start goes on: see the outcome above.
    update::UpdateResult result;
    run.run(support::Context::Background(), &result);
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
