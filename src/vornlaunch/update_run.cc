#include "vornlaunch/update_run.h"

#include <utility>

#include "runlog/runlog.h"
#include "support/format.h"
#include "vornlaunch/eventlog.h"
#include "vornlaunch/folderlock.h"
#include "vornlaunch/updates.h"

namespace vornlaunch {

support::Error updateRun::claim(support::FileLock* lock) const { return claimClientFolder(cfg_, lock); }

void updateRun::progress(double fraction, const std::string& text) const {
  if (progress_) progress_(fraction, text);
}

support::Error updateRun::run(const support::Context& parent, update::UpdateResult* result) {
  *result = update::UpdateResult();
  std::string dir;
  if (cfg_.ResolveClientDir(&dir)) dir.clear();
  std::string line = support::Sprintf("updating %s from %s", dir, cfg_.UpdateURL);
  if (show.start) {
    show.start(line);
  } else {
    runlog::Write(line);
  }
  ctx_ = parent.WithTimeout(kUpdateDeadline);
  progress_ = logPhases(show.progress);
  update::NoticeFn notice = show.notice ? show.notice : logNotices(nullptr);

  // The launcher first: a new one serves the next start, the client's files this one.
  bool updated = false;
  if (support::Error w = runSelfUpdate(ctx_, cfg_, notice, &updated)) {
    if (show.launcherSkipped) show.launcherSkipped(w);
  } else if (updated && show.launcherUpdated) {
    show.launcherUpdated();
  }
  support::Error err = runUpdate(ctx_, cfg_, progress_, result, notice);
  // What the display holds up for the player to read ends with the run too.
  report(err, *result);
  ctx_.Cancel();
  return err;
}

void updateRun::report(const support::Error& err, const update::UpdateResult& result) const {
  using outcomeLog = updateDisplay::outcomeLog;
  if (show.logOutcome == outcomeLog::always || (show.logOutcome == outcomeLog::afterSuccess && !err)) {
    logUpdateResult(err, result);
  }
  if (show.outcome) show.outcome(err, result);
  if (err) return;
  // The cached manifest carried the run: a site that moved or broke must not go unnoticed.
  if (std::string reason = updateServerReason(result); !reason.empty() && show.siteNotHeard) {
    show.siteNotHeard(reason);
  }
  if (show.summary) show.summary(result);
}

}  // namespace vornlaunch
