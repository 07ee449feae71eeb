// The record a hand-off writer takes and the edition row that names its
// writer. Both the registry (vornlaunch) and the writers (defaultset) build on
// these, so they live below both.
#ifndef EDITION_EDITION_H_
#define EDITION_EDITION_H_

#include <array>
#include <cstdint>
#include <string>

#include "support/error.h"

namespace edition {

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

}  // namespace edition

#endif  // EDITION_EDITION_H_
