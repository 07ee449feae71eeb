#include "vornlaunch/modes.h"

namespace vornlaunch {

support::Error printStatus(const Config&) { return support::Error::New("the -status mode is not built yet"); }

}  // namespace vornlaunch
