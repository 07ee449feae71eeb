// One frame per message: a 16-bit little-endian total length (counting its own
// two bytes), the opcode pair, the body. Nothing else travels between frames.
#ifndef VORNWIRE_FRAMER_H_
#define VORNWIRE_FRAMER_H_

#include <cstdint>

#include "support/error.h"
#include "vornwire/decode.h"
#include "vornwire/stream.h"

namespace vornwire {

extern const support::Error ErrPayloadShort;
extern const support::Error ErrMessageTooLarge;

// Holds only its limit, so one value serves any number of streams.
struct Framer {
  // The largest frame accepted or produced, size field included; 0 or less means 8192.
  int64_t Limit = 0;

  int64_t maxSize() const { return Limit > 0 ? Limit : 8192; }

  // Reads one frame and returns its message (opcode pair and body). An
  // oversized frame is refused after its 4 header bytes; the rest stays unread.
  support::Error ReadMessage(Stream& s, Bytes* message) const;
  // Writes `message` as one frame in a single write call.
  support::Error WriteMessage(Stream& s, ByteView message) const;
};

}  // namespace vornwire

#endif  // VORNWIRE_FRAMER_H_
