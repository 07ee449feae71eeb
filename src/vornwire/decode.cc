/*
 * Joins an opcode and a body into one message and splits it again; the byte order is written out
 * in both functions, so they must change together.
 */
#include "vornwire/decode.h"

namespace vornwire {

const support::Error ErrFrameShort = support::Error::New("vornwire: frame shorter than the opcode pair");

Bytes Encode(Opcode op, ByteView body) {
  Bytes m;
  m.reserve(body.size() + 2);
  m.push_back(static_cast<uint8_t>(op >> 8));
  // The cast keeps the low byte: 0x6C01 goes out as 6C 01.
  m.push_back(static_cast<uint8_t>(op));
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

support::Error DecodeMessage(ByteView message, Opcode* op, ByteView* body) {
  if (message.size() < 2) {
    *op = 0;
    *body = ByteView();
    return ErrFrameShort;
  }
  *op = static_cast<Opcode>(message[0] << 8 | message[1]);
  *body = message.subspan(2);
  return support::Error();
}

}  // namespace vornwire
