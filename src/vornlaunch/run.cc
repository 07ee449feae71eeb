/*
 * Takes a launcher run from its arguments to an exit code. parseFlags fills the options, runMode
 * picks one mode from them, and Run adds the clean-up before it and the closing log entry after
 * it.
 */
#include "vornlaunch/run.h"

#include "runlog/runlog.h"
#include "support/format.h"
#include "support/fs.h"
#include "support/strings.h"
#include "update/selfupdate.h"
#include "vornlaunch/console.h"
#include "vornlaunch/modes.h"
#include "vornlaunch/output.h"

namespace vornlaunch {

namespace {

int runMode(const BuildDefaults& defaults, const std::vector<std::string>& args) {
  options o;
  int code = parseFlags(defaults, args, &o);
  // A code of 0 or more means the parse ended the run. With -1 the options can still hold an
  // error, which the next check turns into code 2.
  if (code >= 0) return code;
  if (o.err) {
    printErr(support::Sprintf("revevuveduvo: %v\n", o.err));
    return 2;
  }
  std::string dir;
  // A folder that does not resolve is only logged as "(none)" here; the chosen mode still runs.
  if (o.cfg.ResolveClientDir(&dir)) dir = "(none)";
  runlog::Write(support::Sprintf("client folder %s, server %s port %d, update site %s", dir, o.cfg.Host, o.cfg.AuthPort,
                                 firstNonEmpty({o.cfg.UpdateURL, "(none)"})));
  support::Error err;
  // The order decides when several apply: status wins over update, and both win over a scripted
  // run.
  if (o.statusOnly) {
    err = printStatus(o.cfg);
  } else if (o.updateOnly) {
    err = printUpdate(o.cfg);
  } else if (o.scripted()) {
    err = runCLI(o, o.cfg.Game());
  } else {
    err = runUI(&o.cfg, o.cfg.Game(), o.launch, o.notices);
  }
  if (err) {
    // A run's error carries what servers sent (a refusal reason, a manifest's paths).
    printErr("revevuveduvo: " + support::EscapeControls(err.message()) + "\n");
    return 1;
  }
  return 0;
}

}  // namespace

int Run(const BuildDefaults& defaults, const std::vector<std::string>& args) {
  if (!args.empty()) attachParentConsole();
  // What a self-update of an earlier run left behind.
  if (std::string self; !support::ExecutablePath(&self)) update::removeSelfUpdateLeftovers(self);
  int code = runMode(defaults, args);
  runlog::Write(support::Sprintf("exit code %d", code));
  runlog::Close();
  return code;
}

}  // namespace vornlaunch
