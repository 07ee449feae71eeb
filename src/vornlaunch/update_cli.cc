#include <chrono>
#include <functional>
#include <string>

#include "support/context.h"
#include "support/filelock.h"
#include "support/format.h"
#include "support/strings.h"
#include "vornlaunch/folderlock.h"
#include "vornlaunch/modes.h"
#include "vornlaunch/output.h"
#include "vornlaunch/updates.h"

namespace vornlaunch {

void printSelfUpdate(const support::Context& ctx, const Config& cfg, update::NoticeFn notice) {
  bool updated = false;
  if (support::Error w = runSelfUpdate(ctx, cfg, std::move(notice), &updated)) {
    printErr(support::Sprintf("revevuveduvo: %v\n", w));
  } else if (updated) {
    printOut(std::string(update::kLauncherUpdatedText) + "\n");
  }
}

support::Error printUpdate(const Config& cfg) {
  std::string dir;
  if (cfg.ResolveClientDir(&dir)) dir.clear();
  if (cfg.UpdateURL.empty()) {
    printOut(support::Sprintf("updates are disabled: no URL set under [Update] in %s\n", kConfigFileName));
    return support::Error();
  }
  // Held to the end of the run; a second run at the same time would share its ".part" files.
  support::FileLock hold;
  if (support::Error e = claimClientFolder(cfg, &hold)) return e;
  printOut(support::Sprintf("updating %s from %s\n", dir, cfg.UpdateURL));

  support::Context ctx = support::Context::Background().WithTimeout(std::chrono::seconds(600));
  update::progressReceiver progress([](const std::string& text) { printOut("  " + text + "\n"); });
  update::UpdateResult r;
  // A retry gets a line of its own, whatever the progress showed last.
  auto notice = [](const std::string& text) { printOut("  " + text + "\n"); };
  printSelfUpdate(ctx, cfg, notice);
  support::Error e = runUpdate(ctx, cfg, std::ref(progress), &r, notice);
  ctx.Cancel();
  if (e) return e;
  // The site is reachable but not trusted: the operator should hear why.
  if (r.Refused) printErr(support::Sprintf("revevuveduvo: %v (the verified copy on disk was used)\n", r.Refused));
  // So is why a site that moved or broke is no longer heard.
  if (std::string reason = updateServerReason(r); !reason.empty())
    printErr("revevuveduvo: " + support::EscapeControls(reason) + "\n");
  // What a flaky network cost shows only when it cost something.
  std::string cost;
  if (r.Retries > 0 || r.Transferred != r.Listed) {
    cost = support::Sprintf("; %d bytes transferred, %d retries", r.Transferred, r.Retries);
  }
  // Files the site no longer lists show only when some went.
  std::string removed = r.Removed > 0 ? support::Sprintf(", removed %d", r.Removed) : std::string();
  printOut(support::Sprintf("checked %d, updated %d, skipped %d%s (%d bytes%s)\n", r.Checked, r.Updated, r.Skipped,
                            removed, r.Bytes, cost));
  return support::Error();
}

}  // namespace vornlaunch
