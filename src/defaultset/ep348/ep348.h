// The hand-off layout of edition 348: the common 45 bytes with a label of up
// to 13 bytes, then one masked 32-bit value.
#ifndef DEFAULTSET_EP348_EP348_H_
#define DEFAULTSET_EP348_EP348_H_

#include <cstdint>
#include <string>

#include "defaultset/layout.h"
#include "edition/edition.h"
#include "support/error.h"

namespace defaultset::ep348 {

inline constexpr size_t Size = size348;

// The values of the file, in file order.
struct Data {
  uint32_t Addr = 0;
  uint16_t Port = 0;
  std::string Label;
  uint32_t AccountID = 0;
  KeyWords MasterKey{};
  uint16_t WorldID = 0;
  bool Personal = false;
  uint32_t Extra = 0;  // the launcher always writes 0

  std::string Marshal() const;
};

// The edition's writer: encodes `h` and puts it into the client folder.
support::Error Write(const edition::Handoff& h);

}  // namespace defaultset::ep348

#endif  // DEFAULTSET_EP348_EP348_H_
