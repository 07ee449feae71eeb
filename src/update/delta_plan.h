// The plan of a chunked update: for each chunk of the new file's index,
// where its bytes come from: the old file on disk (when a chunk of the old
// file has the same hash) or the site, as byte ranges of the new file in
// which adjacent missing chunks are joined into one request.
#ifndef UPDATE_DELTA_PLAN_H_
#define UPDATE_DELTA_PLAN_H_

#include <cstdint>
#include <vector>

#include "support/error.h"
#include "update/chunk_index.h"

namespace update {

// Bytes [offset, offset + length) of the new file, chunks
// [firstChunk, firstChunk + chunks) of its index.
struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
  uint32_t firstChunk = 0;
  uint32_t chunks = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct DeltaPlan {
  static constexpr uint64_t kFetch = ~uint64_t{0};
  // Per chunk of the index: its offset in the old file, or kFetch.
  std::vector<uint64_t> source;
  // What to ask the site for, in file order.
  std::vector<ByteRange> fetches;
  uint64_t copyBytes = 0;
  uint64_t fetchBytes = 0;
};

// Builds a plan while the old file is chunked: give it every chunk of the old
// file, in any order, then take the plan. Memory: 12 bytes per chunk of the
// index beside the index itself; nothing per chunk of the old file.
class DeltaPlanner {
 public:
  // `index` must outlive the planner.
  explicit DeltaPlanner(const ChunkIndex& index);
  void AddOldChunk(const Chunk& c);
  DeltaPlan Finish();

 private:
  const ChunkIndex& index_;
  std::vector<uint32_t> byHash_;  // chunk numbers of the index sorted by hash
  std::vector<uint64_t> source_;
};

}  // namespace update

#endif  // UPDATE_DELTA_PLAN_H_
