// From an index's head to every chunk of the new file: the old file is
// chunked and grouped the way the publisher grouped the new one, each group
// of the head found among the old file's groups is taken from there, and only
// the chunk table's rows of the other groups are fetched from the site, each
// checked against its group's hash.
#ifndef UPDATE_DELTA_INDEX_H_
#define UPDATE_DELTA_INDEX_H_

#include <cstdint>
#include <string>
#include <vector>

#include "support/error.h"
#include "update/chunk_index.h"
#include "update/delta_plan.h"
#include "update/range_fetcher.h"

namespace update {

// The old file's chunks in file order and its groups.
struct OldFileChunks {
  std::vector<Chunk> chunks;
  std::vector<ChunkGroup> groups;
  std::vector<uint32_t> groupStart;  // per group, its first chunk
};

// Groups `chunks` (of one file, in file order).
OldFileChunks GroupOldChunks(std::vector<Chunk> chunks);
// Chunks and groups the file at `path`; a missing file has no chunks.
support::Error ChunkOldFile(const std::string& path, const ChunkParams& params, OldFileChunks* out);

// What the old file lacks of a head.
struct IndexNeeds {
  static constexpr uint32_t kMissing = ~uint32_t{0};
  // Per group of the head: the old group with the same hash, or kMissing.
  std::vector<uint32_t> oldGroup;
  // The rows of the chunk table to fetch, adjacent groups joined: offsets and
  // lengths in the table, firstChunk/chunks naming groups of the head.
  std::vector<ByteRange> rows;
  uint64_t rowBytes = 0;
  size_t matchedGroups = 0;
};

IndexNeeds FindIndexNeeds(const ChunkIndexHead& head, const OldFileChunks& old);

// The new file's every chunk: the groups the old file has from it, the
// others from `table` (the chunk table on the site). Rows that do not match
// their group's hash, or that no chunking can make, fail with
// ErrBadChunkIndex; errors of `table` are returned as they are.
support::Error CompleteChunkIndex(const ChunkIndexHead& head, const OldFileChunks& old, const IndexNeeds& needs,
                                  RangeFetcher& table, ChunkIndex* out);

// The plan of the new file against the old one's chunks.
DeltaPlan PlanAgainst(const ChunkIndex& index, const OldFileChunks& old);

}  // namespace update

#endif  // UPDATE_DELTA_INDEX_H_
