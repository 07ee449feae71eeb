// The run modes Run chooses between. Each lives in a file of its own.
#ifndef VORNLAUNCH_MODES_H_
#define VORNLAUNCH_MODES_H_

#include "support/context.h"
#include "support/error.h"
#include "vornlaunch/config.h"
#include "vornlaunch/options.h"
#include "vornlaunch/update_run.h"
#include "vornlaunch/versions.h"

namespace vornlaunch {

support::Error printStatus(const Config& cfg);
support::Error printUpdate(const Config& cfg);
// An update run's display on the terminal, as far as the command-line modes
// share it: the launcher's own update as a warning line when it failed
// (nothing changed), a line when a new launcher is in place.
updateDisplay terminalDisplay();
support::Error runCLI(const options& o, const Game& game);
// Returns when the window has closed (no error). A platform without the
// window returns an error saying so.
// `notices`: what loading the settings reported, for the message line.
support::Error runUI(Config* cfg, const Game& game, const LaunchOptions& launch,
                     const std::vector<std::string>& notices);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_MODES_H_
