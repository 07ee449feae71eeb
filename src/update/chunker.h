// Content-defined chunking: a file is cut where a rolling gear hash of the
// bytes before the cut matches a mask, so an edit moves only the cuts next to
// it and every chunk further away keeps its bytes and its hash. The cut rule
// (normalised chunking: a harder mask before the average size, an easier one
// after it, nothing examined below the minimum, a forced cut at the maximum)
// and the gear table are part of the chunk index format: a change to either
// is a new format version.
#ifndef UPDATE_CHUNKER_H_
#define UPDATE_CHUNKER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"

namespace update {

// Chunk sizes in bytes. `avg` is a power of two; min <= avg <= max.
struct ChunkParams {
  uint32_t min = 0;
  uint32_t avg = 0;
  uint32_t max = 0;
  friend bool operator==(const ChunkParams&, const ChunkParams&) = default;
};

// The sizes published indexes use (chosen from the delta benchmark; the
// figures are in docs/measurements.md).
inline constexpr ChunkParams kChunkParams = {4 * 1024, 16 * 1024, 64 * 1024};

// Whether `p` is a set of sizes the chunker can work with.
bool ValidChunkParams(const ChunkParams& p);

// A 128-bit content hash (XXH3-128, seed 0).
struct Hash128 {
  uint64_t hi = 0;
  uint64_t lo = 0;
  friend auto operator<=>(const Hash128&, const Hash128&) = default;
};
Hash128 HashBytes(std::string_view data);
// 32 lower-case hex digits, high half first.
std::string HashHex(const Hash128& h);

// One chunk of a file.
struct Chunk {
  uint64_t offset = 0;
  uint32_t length = 0;
  Hash128 hash;
};

// Cuts a stream of bytes fed in pieces of any size into chunks, hashing each.
// Holds no copy of the bytes: memory stays a few hundred bytes however large
// the file. The same bytes give the same chunks however they are split.
class Chunker {
 public:
  using Emit = std::function<void(const Chunk&)>;
  Chunker(const ChunkParams& params, Emit emit);
  ~Chunker();
  Chunker(const Chunker&) = delete;
  Chunker& operator=(const Chunker&) = delete;

  void Update(const void* data, size_t n);
  // Ends the stream: the bytes since the last cut become the last chunk.
  void Finish();
  // Bytes fed so far.
  uint64_t size() const { return offset_ + len_; }

 private:
  void cut(const uint8_t* p, size_t n);

  ChunkParams params_;
  Emit emit_;
  uint64_t maskSmall_, maskLarge_;
  uint64_t offset_ = 0;  // where the current chunk starts
  uint32_t len_ = 0;     // bytes of the current chunk so far
  uint64_t gear_ = 0;
  struct HashState;
  std::unique_ptr<HashState> state_;
};

// Where a chunk beginning at `data` ends: its length, at most `n`. `n` must
// reach the maximum size unless the data ends there. For tests and
// benchmarks of the cut rule alone; Chunker gives the same cuts.
size_t FindCut(const ChunkParams& params, const uint8_t* data, size_t n);

// Chunks the file at `path`, reading it once from start to end in pieces of
// 1 MiB.
support::Error ChunkFile(const std::string& path, const ChunkParams& params, const Chunker::Emit& emit);

}  // namespace update

#endif  // UPDATE_CHUNKER_H_
