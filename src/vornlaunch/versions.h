// The editions of the game client this launcher serves, and the record each
// edition's hand-off writer takes.
#ifndef VORNLAUNCH_VERSIONS_H_
#define VORNLAUNCH_VERSIONS_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace vornlaunch {

using MasterKeyWords = std::array<uint32_t, 4>;

// The values of one hand-off file.
struct Handoff {
  std::string ClientDir;
  std::string Host;       // carried along, not written into the file
  uint32_t HostIPv4 = 0;  // first octet in the low byte
  uint16_t GamePort = 0;
  uint32_t AccountID = 0;
  std::string Label;
  MasterKeyWords MasterKey{};
  uint16_t WorldID = 0;
  bool Personal = false;
  int64_t Nation = -1;  // -1: the edition's own default
};

using HandoffWriter = support::Error (*)(const Handoff&);

// The client program's name when neither the edition nor the settings give one.
inline constexpr const char* kDefaultClientBinary = "Vorn.bin";

// One edition row. The all-empty Game stands for no edition.
struct Game {
  std::string ID;
  std::string Key;
  std::string Title;
  std::string Subtitle;
  uint16_t DefaultGamePort = 0;
  uint16_t DefaultAuthPort = 0;
  std::string ClientBinary;
  int HandoffSize = 0;
  HandoffWriter WriteHandoff = nullptr;
};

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
