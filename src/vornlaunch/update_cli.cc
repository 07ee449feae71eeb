#include "vornlaunch/modes.h"

namespace vornlaunch {

support::Error printUpdate(const Config&) { return support::Error::New("the -update mode is not built yet"); }

}  // namespace vornlaunch
