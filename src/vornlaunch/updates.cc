/*
 * Applies the launcher's settings to the general updater: each run takes its site from the config,
 * and the client's also its folder, before the work is handed to the update namespace.
 */
#include "vornlaunch/updates.h"

#include <string>
#include <utility>

#include "vornlaunch/clientfolder.h"

namespace vornlaunch {

std::unique_ptr<update::Patcher> newPatcher(const Config& cfg) {
  if (cfg.UpdateURL.empty()) return nullptr;
  std::string dir;
  if (cfg.ResolveClientDir(&dir)) return nullptr;
  return update::newPatcher(cfg.UpdateURL, dir);
}

support::Error runUpdate(const support::Context& ctx, const Config& cfg, update::ProgressFn progress,
                         update::UpdateResult* result, update::NoticeFn notice) {
  *result = update::UpdateResult();
  if (!cfg.UpdateURL.empty()) {
    // newPatcher answers an unresolvable folder with the same nullptr as updates being off, so the
    // folder is checked first and its own error returned.
    if (support::Error e = checkClientFolder(cfg)) return e;
  }
  return update::runUpdate(ctx, newPatcher(cfg), std::move(progress), result, std::move(notice));
}

std::string updateServerReason(const update::UpdateResult& r) {
  if (!r.FetchFailure) return "";
  return "update server: " + r.FetchFailure.message();
}

support::Error runSelfUpdate(const support::Context& ctx, const Config& cfg, update::NoticeFn notice, bool* updated) {
  return update::runSelfUpdate(ctx, cfg.UpdateURL, std::move(notice), updated);
}

}  // namespace vornlaunch
