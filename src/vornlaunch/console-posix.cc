#include "vornlaunch/console.h"

#include <unistd.h>

namespace vornlaunch {

// A POSIX program already writes to the terminal or pipe it was given.
void attachParentConsole() {}

// A terminal here takes UTF-8 as it is.
bool writeConsole(FILE*, std::string_view) { return false; }
bool readConsoleSecret(std::string*) { return false; }

bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace vornlaunch
