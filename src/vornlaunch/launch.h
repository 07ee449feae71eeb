// The last step of every sign-in: write the hand-off file for the edition and
// start the game client in its folder.
#ifndef VORNLAUNCH_LAUNCH_H_
#define VORNLAUNCH_LAUNCH_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The 16 bytes of an IPv4 (as ::ffff:a.b.c.d) or IPv6 address in text form;
// false for any other text.
bool parseIP(std::string_view text, std::array<uint8_t, 16>* addr);
// The first answer that is an IPv4 address, plain or IPv4-mapped.
bool firstIPv4(const std::vector<std::string>& answers, uint32_t* ip);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_LAUNCH_H_
