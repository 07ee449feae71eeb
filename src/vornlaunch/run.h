// The program's front door: console attachment, the command line
// (command_line.cc), the choice of run mode and the exit codes (0 done, 1 a
// command-line mode failed, 2 a command-line error).
#ifndef VORNLAUNCH_RUN_H_
#define VORNLAUNCH_RUN_H_

#include <string>
#include <string_view>
#include <vector>

#include "vornlaunch/build_defaults.h"
#include "vornlaunch/options.h"

namespace vornlaunch {

// Runs one mode and returns the process exit code. `args` excludes the program name.
int Run(const BuildDefaults& defaults, const std::vector<std::string>& args);

// Fills `o`. Returns -1 to go on, or the exit code when the parse already
// finished the run (-version and -h give 0, a flag-syntax error 2).
int parseFlags(const BuildDefaults& defaults, const std::vector<std::string>& args, options* o);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_RUN_H_
