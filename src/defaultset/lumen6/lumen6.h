// The hand-off layout of edition lumen6: 45 bytes, a label of up to 13 bytes.
#ifndef DEFAULTSET_LUMEN6_LUMEN6_H_
#define DEFAULTSET_LUMEN6_LUMEN6_H_

#include <cstdint>
#include <string>

#include "defaultset/layout.h"
#include "edition/edition.h"
#include "support/error.h"

namespace defaultset::lumen6 {

inline constexpr size_t Size = sizeLumen6;

// The values of the file, in file order.
struct Data {
  uint32_t Addr = 0;
  uint16_t Port = 0;
  std::string Label;
  uint32_t AccountID = 0;
  KeyWords MasterKey{};
  uint16_t WorldID = 0;
  bool Personal = false;

  std::string Marshal() const;
};

// The edition's writer: encodes `h` and puts it into the client folder.
support::Error Write(const edition::Handoff& h);

}  // namespace defaultset::lumen6

#endif  // DEFAULTSET_LUMEN6_LUMEN6_H_
