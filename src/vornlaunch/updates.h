// The updater run with the launcher's settings: their update site, client
// folder and manifest key.
#ifndef VORNLAUNCH_UPDATES_H_
#define VORNLAUNCH_UPDATES_H_

#include <memory>
#include <string>

#include "support/context.h"
#include "support/error.h"
#include "update/patcher.h"
#include "update/selfupdate.h"
#include "vornlaunch/config.h"

namespace vornlaunch {

// A Patcher for the settings, or nullptr when updates are off (no URL) or
// the client folder cannot be resolved.
std::unique_ptr<update::Patcher> newPatcher(const Config& cfg);

// One update run with the settings' update site and client folder; `progress` may be empty.
support::Error runUpdate(const support::Context& ctx, const Config& cfg, update::ProgressFn progress,
                         update::UpdateResult* result, update::NoticeFn notice = nullptr);

// Why the run used the cached manifest, as the player is told beside its
// final line: "update server: <reason>"; "" when the site's manifest served.
std::string updateServerReason(const update::UpdateResult& r);

// The launcher's own update from the settings' update site; nothing when updates are off.
support::Error runSelfUpdate(const support::Context& ctx, const Config& cfg, update::NoticeFn notice, bool* updated);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_UPDATES_H_
