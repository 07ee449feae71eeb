// The hand-off layout of edition 347: byte for byte that of lumen6, kept as a
// package of its own so either edition can change without touching the other.
#ifndef DEFAULTSET_EP347_EP347_H_
#define DEFAULTSET_EP347_EP347_H_

#include <cstdint>
#include <string>

#include "defaultset/layout.h"
#include "edition/edition.h"
#include "support/error.h"

namespace defaultset::ep347 {

inline constexpr size_t Size = size347;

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

}  // namespace defaultset::ep347

#endif  // DEFAULTSET_EP347_EP347_H_
