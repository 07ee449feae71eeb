// What the launcher is built with for a launcher.ini that does not say: the
// edition a fresh file selects, and that edition's game server and update
// site. The entry point fills them from the build's settings.
#ifndef VORNLAUNCH_BUILD_DEFAULTS_H_
#define VORNLAUNCH_BUILD_DEFAULTS_H_

#include <string>

namespace vornlaunch {

struct BuildDefaults {
  std::string Edition;
  std::string Host;
  std::string UpdateURL;
};

}  // namespace vornlaunch

#endif  // VORNLAUNCH_BUILD_DEFAULTS_H_
