// Brings the client folder in line with the update site's manifest.
#ifndef VORNLAUNCH_PATCHER_H_
#define VORNLAUNCH_PATCHER_H_

#include <cstdint>
#include <functional>
#include <string>

#include "support/context.h"
#include "support/error.h"
#include "vornlaunch/config.h"

namespace vornlaunch {

struct UpdateResult {
  int Checked = 0;
  int Updated = 0;
  int Skipped = 0;
  int64_t Bytes = 0;
  bool FromCache = false;
};

// Receives (fraction 0..1, short text). Calls never overlap: the patcher serialises them.
using ProgressFn = std::function<void(double fraction, const std::string& text)>;

// "no update server configured"
extern const support::Error ErrNoUpdateServer;

// One update run with the settings' update site and client folder; `progress` may be empty.
support::Error runUpdate(const support::Context& ctx, const Config& cfg, ProgressFn progress, UpdateResult* result);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_PATCHER_H_
