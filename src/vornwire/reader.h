// Little-endian fields of a message body. A read that runs past the end
// returns ErrBufferTooShort and leaves the position where it was.
#ifndef VORNWIRE_READER_H_
#define VORNWIRE_READER_H_

#include <cstddef>
#include <cstdint>

#include "support/error.h"
#include "vornwire/decode.h"

namespace vornwire {

extern const support::Error ErrBufferTooShort;

class Reader {
 public:
  // `body` is borrowed and must outlive the reader.
  explicit Reader(ByteView body) : body_(body) {}

  support::Error ReadUint8(uint8_t* v);
  // Any non-zero byte is true.
  support::Error ReadBool(bool* v);
  support::Error ReadUint16(uint16_t* v);
  support::Error ReadUint32(uint32_t* v);
  // A copy of the next `n` bytes.
  support::Error ReadBytes(size_t n, Bytes* v);

  size_t position() const { return pos_; }

 private:
  bool has(size_t n) const { return body_.size() - pos_ >= n; }

  ByteView body_;
  size_t pos_ = 0;
};

inline Reader NewReader(ByteView body) { return Reader(body); }

}  // namespace vornwire

#endif  // VORNWIRE_READER_H_
