#include "vornlaunch/patcher.h"

namespace vornlaunch {

const support::Error ErrNoUpdateServer = support::Error::New("no update server configured");

support::Error runUpdate(const support::Context&, const Config&, ProgressFn, UpdateResult* result) {
  *result = UpdateResult();
  return support::Error::New("the updater is not built yet");
}

}  // namespace vornlaunch
