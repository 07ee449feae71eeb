#include <chrono>
#include <functional>
#include <string>

#include "support/context.h"
#include "support/format.h"
#include "vornlaunch/modes.h"
#include "vornlaunch/output.h"
#include "vornlaunch/patcher.h"

namespace vornlaunch {

support::Error printUpdate(const Config& cfg) {
  std::string dir;
  if (cfg.ResolveClientDir(&dir)) dir.clear();
  if (cfg.UpdateURL.empty()) {
    printOut(support::Sprintf("updates are disabled: no URL set under [Update] in %s\n", kConfigFileName));
    return support::Error();
  }
  printOut(support::Sprintf("updating %s from %s\n", dir, cfg.UpdateURL));

  support::Context ctx = support::Context::Background().WithTimeout(std::chrono::seconds(600));
  progressReceiver progress([](const std::string& text) { printOut("  " + text + "\n"); });
  UpdateResult r;
  support::Error e = runUpdate(ctx, cfg, std::ref(progress), &r);
  ctx.Cancel();
  if (e) return e;
  // The site is reachable but not trusted: the operator should hear why.
  if (r.Refused) printErr(support::Sprintf("revevuveduvo: %v (the verified copy on disk was used)\n", r.Refused));
  printOut(
      support::Sprintf("checked %d, updated %d, skipped %d (%d bytes)\n", r.Checked, r.Updated, r.Skipped, r.Bytes));
  return support::Error();
}

}  // namespace vornlaunch
