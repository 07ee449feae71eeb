// Messages: an opcode pair followed by a body. The category byte travels
// first, so the opcode is big-endian while every other number is little-endian.
#ifndef VORNWIRE_DECODE_H_
#define VORNWIRE_DECODE_H_

#include <cstdint>
#include <span>
#include <vector>

#include "support/error.h"

namespace vornwire {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// High byte: category; low byte: id.
using Opcode = uint16_t;

extern const support::Error ErrFrameShort;

// The category byte, the id byte, then a copy of `body`.
Bytes Encode(Opcode op, ByteView body);
// Splits a message; `body` is a view into `message`. Fewer than 2 bytes give
// opcode 0, an empty body and ErrFrameShort.
support::Error DecodeMessage(ByteView message, Opcode* op, ByteView* body);
inline uint8_t Cat(Opcode op) { return static_cast<uint8_t>(op >> 8); }

}  // namespace vornwire

#endif  // VORNWIRE_DECODE_H_
