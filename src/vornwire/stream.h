// The byte stream a frame travels over: a TCP connection in the launcher, a
// memory buffer in tests and fuzzing.
#ifndef VORNWIRE_STREAM_H_
#define VORNWIRE_STREAM_H_

#include <cstddef>
#include <cstdint>

#include "support/error.h"

namespace vornwire {

// The stream ended before any byte of the wanted read arrived.
extern const support::Error ErrEOF;
// The stream ended part way through the wanted read.
extern const support::Error ErrUnexpectedEOF;

class Stream {
 public:
  virtual ~Stream() = default;
  // Reads between 1 and `n` bytes into `buf`. At the end of the stream *got
  // is 0 and the error is ErrEOF.
  virtual support::Error Read(uint8_t* buf, size_t n, size_t* got) = 0;
  // Writes all `n` bytes or fails.
  virtual support::Error Write(const uint8_t* buf, size_t n) = 0;
};

// Reads exactly `n` bytes: ErrEOF when none came, ErrUnexpectedEOF when some
// came, any other failure unchanged.
support::Error ReadFull(Stream& s, uint8_t* buf, size_t n);

}  // namespace vornwire

#endif  // VORNWIRE_STREAM_H_
