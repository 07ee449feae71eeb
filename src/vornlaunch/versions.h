// The editions of the game client this launcher serves.
#ifndef VORNLAUNCH_VERSIONS_H_
#define VORNLAUNCH_VERSIONS_H_

#include <string>
#include <string_view>
#include <vector>

#include "edition/edition.h"

namespace vornlaunch {

// The hand-off record and the edition row live below the registry and the
// writers; the launcher knows them by these names.
using edition::Game;
using edition::Handoff;
using edition::HandoffWriter;
using edition::kDefaultClientBinary;
using edition::MasterKeyWords;

// The registry, in search order.
const std::vector<Game>& editions();

std::string normalizeVersionID(std::string_view text);
// The row whose ID equals normalizeVersionID(text); the empty Game and false when none.
Game GameFor(std::string_view text, bool* found);
std::vector<std::string> VersionIDs();
// "lumen6 | 347 | 348 | 3569"
std::string VersionChoices();
// Every row's game and launcher port, sorted.
std::vector<uint16_t> knownPorts();

}  // namespace vornlaunch

#endif  // VORNLAUNCH_VERSIONS_H_
