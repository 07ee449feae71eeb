// The last step of every sign-in: write the hand-off file for the edition and
// start the game client in its folder.
#ifndef VORNLAUNCH_LAUNCH_H_
#define VORNLAUNCH_LAUNCH_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.h"
#include "vornlaunch/config.h"
#include "vornlaunch/options.h"
#include "vornlaunch/versions.h"

namespace vornlaunch {

support::Error Launch(const Config& cfg, uint32_t accountID, std::string_view label, const Game& game,
                      const LaunchOptions& options);
// The server's IPv4 address as a number whose low byte is the first octet.
support::Error ResolveIPv4(std::string_view host, uint32_t* ip);
support::Error IPv4ToUint32(std::string_view text, uint32_t* ip);
// Starts the client without arguments, in its folder, and does not wait for it.
support::Error StartClient(const std::string& clientDir, const std::string& exeName);
// The text before the first at sign, or "acc" when that is empty.
std::string accountLabelFromEmail(std::string_view email);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_LAUNCH_H_
