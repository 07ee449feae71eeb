/*
 * Returns an error that points to the command-line modes; no window opens.
 */
#include "vornlaunch/modes.h"

namespace vornlaunch {

support::Error runUI(Config*, const Game&, const LaunchOptions&) {
  return support::Error::New("the launcher window needs Windows; run with -h to see the command-line modes");
}

}  // namespace vornlaunch
