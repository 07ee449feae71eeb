#include "vornlaunch/console.h"

namespace vornlaunch {

// A POSIX program already writes to the terminal or pipe it was given.
void attachParentConsole() {}

}  // namespace vornlaunch
