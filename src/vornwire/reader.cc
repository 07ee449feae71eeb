/*
 * Reads fields one after another from a borrowed body, each method checking the remaining length
 * before it moves the shared position. A failed read also clears its output, so no earlier value
 * lingers there.
 */
#include "vornwire/reader.h"

namespace vornwire {

const support::Error ErrBufferTooShort = support::Error::New("vornwire: buffer too short");

support::Error Reader::ReadUint8(uint8_t* v) {
  *v = 0;
  if (!has(1)) return ErrBufferTooShort;
  *v = body_[pos_++];
  return support::Error();
}

support::Error Reader::ReadBool(bool* v) {
  uint8_t b = 0;
  support::Error err = ReadUint8(&b);
  *v = b != 0;
  return err;
}

support::Error Reader::ReadUint16(uint16_t* v) {
  *v = 0;
  if (!has(2)) return ErrBufferTooShort;
  *v = static_cast<uint16_t>(body_[pos_] | body_[pos_ + 1] << 8);
  pos_ += 2;
  return support::Error();
}

support::Error Reader::ReadUint32(uint32_t* v) {
  *v = 0;
  if (!has(4)) return ErrBufferTooShort;
  uint32_t x = 0;
  // Starts at the highest byte: 78 56 34 12 gives 0x12345678.
  for (int i = 3; i >= 0; --i) x = x << 8 | body_[pos_ + i];
  *v = x;
  pos_ += 4;
  return support::Error();
}

support::Error Reader::ReadBytes(size_t n, Bytes* v) {
  v->clear();
  // Zero bytes can be read even at the very end.
  if (!has(n)) return ErrBufferTooShort;
  v->assign(body_.begin() + pos_, body_.begin() + pos_ + n);
  pos_ += n;
  return support::Error();
}

}  // namespace vornwire
