/*
 * Returns an error at once; no window opens.
 */
#include "vornlaunch/modes.h"

namespace vornlaunch {

support::Error runUI(Config*, const Game&, const LaunchOptions&) {
  return support::Error::New("the launcher window is not built yet");
}

}  // namespace vornlaunch
