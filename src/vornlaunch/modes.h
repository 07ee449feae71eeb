// The run modes Run chooses between. Each lives in a file of its own.
#ifndef VORNLAUNCH_MODES_H_
#define VORNLAUNCH_MODES_H_

#include "support/context.h"
#include "support/error.h"
#include "vornlaunch/config.h"
#include "vornlaunch/options.h"
#include "vornlaunch/updates.h"
#include "vornlaunch/versions.h"

namespace vornlaunch {

support::Error printStatus(const Config& cfg);
support::Error printUpdate(const Config& cfg);
// The launcher's own update ahead of a client update, on the terminal: a
// warning line when it failed (nothing changed), a line when a new launcher is in place.
void printSelfUpdate(const support::Context& ctx, const Config& cfg, update::NoticeFn notice);
support::Error runCLI(const options& o, const Game& game);
// Returns when the window has closed (no error). A platform without the
// window returns an error saying so.
// `notices`: what loading the settings reported, for the message line.
support::Error runUI(Config* cfg, const Game& game, const LaunchOptions& launch,
                     const std::vector<std::string>& notices);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_MODES_H_
