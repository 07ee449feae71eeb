// Frame reader: any byte stream, handed over in chunks of any size, must give
// whole messages within the limit or an error, and never read past a frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "launchwire/launchwire.h"
#include "vornwire/framer.h"
#include "vornwire/memstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t chunk = data[0] % 8 + 1;
  vornwire::MemStream s(vornwire::ByteView(data + 1, size - 1), chunk);
  vornwire::Framer f = launchwire::framer();
  for (;;) {
    size_t before = s.consumed();
    vornwire::Bytes m;
    support::Error err = f.ReadMessage(s, &m);
    size_t took = s.consumed() - before;
    if (err) {
      // A refused size field leaves the rest of the frame unread.
      if (!err.Is(vornwire::ErrEOF) && !err.Is(vornwire::ErrUnexpectedEOF) && took != 4) abort();
      return 0;
    }
    if (m.size() < 2 || took != m.size() + 2 || static_cast<int64_t>(took) > f.maxSize()) abort();
    vornwire::Opcode op = 0;
    vornwire::ByteView body;
    if (vornwire::DecodeMessage(m, &op, &body) || body.size() != m.size() - 2) abort();
  }
}
