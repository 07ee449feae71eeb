#include <chrono>
#include <mutex>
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
  // Download workers report at the same time: comparing, printing and
  // remembering is one step, so lines never interleave or repeat.
  std::mutex mu;
  std::string last;
  auto progress = [&](double, const std::string& text) {
    std::lock_guard<std::mutex> lock(mu);
    if (text == last) return;
    printOut("  " + text + "\n");
    last = text;
  };
  UpdateResult r;
  support::Error e = runUpdate(ctx, cfg, progress, &r);
  ctx.Cancel();
  if (e) return e;
  printOut(
      support::Sprintf("checked %d, updated %d, skipped %d (%d bytes)\n", r.Checked, r.Updated, r.Skipped, r.Bytes));
  return support::Error();
}

}  // namespace vornlaunch
