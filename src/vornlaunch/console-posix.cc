#include "vornlaunch/console.h"

#include <unistd.h>

namespace vornlaunch {

// A POSIX program already writes to the terminal or pipe it was given.
void attachParentConsole() {}

bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace vornlaunch
