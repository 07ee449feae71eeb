#include "vornlaunch/modes.h"

namespace vornlaunch {

support::Error runCLI(const options&, const Game&) {
  return support::Error::New("the command-line sign-in is not built yet");
}

}  // namespace vornlaunch
