#include "vornwire/stream.h"

namespace vornwire {

const support::Error ErrEOF = support::Error::New("end of stream");
const support::Error ErrUnexpectedEOF = support::Error::New("unexpected end of stream");

support::Error ReadFull(Stream& s, uint8_t* buf, size_t n) {
  size_t have = 0;
  while (have < n) {
    size_t got = 0;
    support::Error err = s.Read(buf + have, n - have, &got);
    have += got;
    if (have >= n) break;
    if (err) return (err == ErrEOF && have > 0) ? ErrUnexpectedEOF : err;
    // A stream that returns nothing without an error would spin here forever.
    if (got == 0) return have > 0 ? ErrUnexpectedEOF : ErrEOF;
  }
  return support::Error();
}

}  // namespace vornwire
