// The hand-off layout of edition 3569: the common 45 bytes with a label of up
// to 12 bytes (the field always ends in a zero), a masked 32-bit value, four
// zero bytes and the masked nation code.
#ifndef DEFAULTSET_EP3569_EP3569_H_
#define DEFAULTSET_EP3569_EP3569_H_

#include <cstdint>
#include <string>

#include "defaultset/layout.h"
#include "edition/edition.h"
#include "support/error.h"

namespace defaultset::ep3569 {

inline constexpr size_t Size = size3569;

// The values of the file, in file order.
struct Data {
  uint32_t Addr = 0;
  uint16_t Port = 0;
  std::string Label;
  uint32_t AccountID = 0;
  KeyWords MasterKey{};
  uint16_t WorldID = 0;
  bool Personal = false;
  uint32_t Extra = 0;   // the launcher always writes 0
  uint16_t Nation = 0;  // 0 is written as the default region

  std::string Marshal() const;
};

// The edition's writer: encodes `h` and puts it into the client folder.
support::Error Write(const edition::Handoff& h);

}  // namespace defaultset::ep3569

#endif  // DEFAULTSET_EP3569_EP3569_H_
