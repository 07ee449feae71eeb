// Builds a message body field by field, little-endian.
#ifndef VORNWIRE_WRITER_H_
#define VORNWIRE_WRITER_H_

#include <cstdint>

#include "vornwire/decode.h"

namespace vornwire {

class Writer {
 public:
  Writer() { buf_.reserve(64); }

  void WriteUint8(uint8_t v) { buf_.push_back(v); }
  void WriteUint16(uint16_t v) {
    buf_.push_back(static_cast<uint8_t>(v));
    buf_.push_back(static_cast<uint8_t>(v >> 8));
  }
  void WriteUint32(uint32_t v) {
    WriteUint16(static_cast<uint16_t>(v));
    WriteUint16(static_cast<uint16_t>(v >> 16));
  }
  void WriteBytes(ByteView b) { buf_.insert(buf_.end(), b.begin(), b.end()); }
  // The opcode pair followed by a copy of everything written so far.
  Bytes Message(Opcode op) const { return Encode(op, buf_); }

 private:
  Bytes buf_;
};

inline Writer NewWriter() { return Writer(); }

}  // namespace vornwire

#endif  // VORNWIRE_WRITER_H_
