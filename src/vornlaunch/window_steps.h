// The launcher window on the launcher's settings: what it shows of them, and
// the real server, settings file, updater and launch behind its steps.
#ifndef VORNLAUNCH_WINDOW_STEPS_H_
#define VORNLAUNCH_WINDOW_STEPS_H_

#include <chrono>

#include "vornlaunch/config.h"
#include "vornlaunch/options.h"
#include "vornlaunch/versions.h"
#include "window/window.h"

namespace vornlaunch {

// How long a new launcher's text stays in the message line before the
// client's progress replaces it: long enough to read.
inline constexpr std::chrono::milliseconds kLauncherNoticeHold{3000};

// What the window shows of the edition and the settings.
window::uiSetup windowSetup(const Config& cfg, const Game& game);
// The window's steps on `cfg`, which the window borrows for its whole life.
window::uiSteps windowSteps(const Config* cfg, const Game& game, const LaunchOptions& launch);
// The steps of one sign-in on its own copy of `cfg` as it is now. Without an
// update site there is no update step and nothing to claim.
window::signInSteps signInStepsFor(const Config& cfg, const Game& game, const LaunchOptions& launch);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_WINDOW_STEPS_H_
