// A stream over memory for tests and fuzzing: reads come from a fixed buffer,
// at most `chunk` bytes at a time, and writes are collected.
#ifndef VORNWIRE_MEMSTREAM_H_
#define VORNWIRE_MEMSTREAM_H_

#include <algorithm>
#include <cstring>

#include "vornwire/decode.h"
#include "vornwire/stream.h"

namespace vornwire {

class MemStream : public Stream {
 public:
  explicit MemStream(ByteView in, size_t chunk = SIZE_MAX) : in_(in.begin(), in.end()), chunk_(chunk) {}

  support::Error Read(uint8_t* buf, size_t n, size_t* got) override {
    size_t take = std::min({n, chunk_, in_.size() - pos_});
    *got = take;
    if (take == 0) return ErrEOF;
    std::memcpy(buf, in_.data() + pos_, take);
    pos_ += take;
    return support::Error();
  }
  support::Error Write(const uint8_t* buf, size_t n) override {
    ++writes_;
    if (writeErr_) return writeErr_;
    out_.insert(out_.end(), buf, buf + n);
    return support::Error();
  }

  size_t consumed() const { return pos_; }
  const Bytes& written() const { return out_; }
  int writes() const { return writes_; }
  void failWrites(support::Error err) { writeErr_ = std::move(err); }

 private:
  Bytes in_;
  size_t chunk_;
  size_t pos_ = 0;
  Bytes out_;
  int writes_ = 0;
  support::Error writeErr_;
};

}  // namespace vornwire

#endif  // VORNWIRE_MEMSTREAM_H_
