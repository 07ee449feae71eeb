/*
 * Turns messages into length-prefixed frames on a stream and back. Both directions check the size
 * before moving any body bytes, and both count the two length bytes in it, so a message is always
 * two bytes shorter than its frame.
 */
#include "vornwire/framer.h"

#include "support/format.h"

namespace vornwire {

const support::Error ErrPayloadShort = support::Error::New("vornwire: payload shorter than the 2 opcode bytes");
const support::Error ErrMessageTooLarge = support::Error::New("vornwire: message too large");

support::Error Framer::ReadMessage(Stream& s, Bytes* message) const {
  uint8_t header[4];
  if (support::Error err = ReadFull(s, header, sizeof header)) return err;
  int64_t size = header[0] | header[1] << 8;
  if (size < 4) return support::Errorf("vornwire: bad m_wSize %d (smaller than the header)", size);
  if (size > maxSize()) return support::Errorf("%w: m_wSize %d exceeds max %d", ErrMessageTooLarge, size, maxSize());
  // A size of 6 gives a 4-byte message: the opcode pair and 2 body bytes. It is filled aside, so a
  // failed read leaves *message as it was.
  Bytes m(static_cast<size_t>(size - 2));
  m[0] = header[2];
  m[1] = header[3];
  if (size > 4) {
    if (support::Error err = ReadFull(s, m.data() + 2, m.size() - 2)) return err;
  }
  *message = std::move(m);
  return support::Error();
}

support::Error Framer::WriteMessage(Stream& s, ByteView message) const {
  if (message.size() < 2) return ErrPayloadShort;
  int64_t n = static_cast<int64_t>(message.size()) + 2;
  // The 16-bit length field caps the frame even under a larger Limit.
  if (n > 65535 || n > maxSize()) return support::Errorf("%w: %d bytes", ErrMessageTooLarge, message.size());
  Bytes frame;
  frame.reserve(static_cast<size_t>(n));
  frame.push_back(static_cast<uint8_t>(n));
  frame.push_back(static_cast<uint8_t>(n >> 8));
  frame.insert(frame.end(), message.begin(), message.end());
  return s.Write(frame.data(), frame.size());
}

}  // namespace vornwire
