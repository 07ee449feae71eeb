// From an index's head to every chunk of the new file: the old file is
// chunked and grouped the way the publisher grouped the new one, each group
// of the head found among the old file's groups is taken from there, and only
// the chunk table's rows of the other groups are fetched from the site, each
// checked against its group's hash.
#ifndef UPDATE_DELTA_INDEX_H_
#define UPDATE_DELTA_INDEX_H_

#include <cstdint>
#include <functional>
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

// Before a large old file is chunked whole, a few windows spread over it are
// chunked and grouped, each from its own first byte: content-defined cuts and
// groups meet those of the whole file again within a few chunks of any start,
// so a window inside bytes the new file kept shares groups with its head. When
// no window does, the two files are taken to have nothing in common and the
// whole file is fetched without reading the rest of the old one. Windows of
// kOldSampleWindow bytes, one per kOldSampleSpacing of the file, at least 3
// and at most kOldSampleMaxWindows, the first at its start and the last at its
// end: at most a sixteenth of the file is read. Files under kOldSampleFrom are
// chunked whole at once (a few tens of milliseconds).
inline constexpr uint64_t kOldSampleWindow = 4 << 20;
inline constexpr uint64_t kOldSampleSpacing = 64 << 20;
inline constexpr uint64_t kOldSampleMaxWindows = 16;
inline constexpr uint64_t kOldSampleFrom = 64 << 20;

// A window [offset, offset + length) of the old file.
struct FileWindow {
  uint64_t offset = 0;
  uint64_t length = 0;
  friend bool operator==(const FileWindow&, const FileWindow&) = default;
};

// The windows to sample of an old file of `size` bytes, in file order; none
// when it is chunked whole at once.
std::vector<FileWindow> OldFileSamples(uint64_t size);

// Whether a group of `head` is among the groups of any of `windows`, the
// chunks of windows of the old file each cut from the window's first byte.
bool SharesAGroup(const ChunkIndexHead& head, const std::vector<std::vector<Chunk>>& windows);
// Whether a chunk of `index` (length and hash) is among the chunks of any of
// `windows`: small edits spread closer than a group leave no group whole, yet
// most chunks between them are kept.
bool SharesAChunk(const ChunkIndex& index, const std::vector<std::vector<Chunk>>& windows);

// Files of this size or more are chunked in two halves side by side (where
// the machine has two cores or more).
inline constexpr uint64_t kChunkSplitFrom = 16 << 20;

// The first `maxChunks` chunks of the file at `path` (as long as it was when
// opened), exactly as one sequential read would cut them. The second half is chunked on a thread of its own; its first
// cuts, made from a byte that is not a cut, differ from the sequential ones, so the first half's chunker goes on past
// the middle until it cuts where the second half did, and from there on the two agree. `check` is asked between blocks,
// on both threads; an error from it ends the chunking.
support::Error ChunkFileInTwo(const std::string& path, const ChunkParams& params, size_t maxChunks,
                              const std::function<support::Error()>& check, std::vector<Chunk>* out);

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
// Every row of the chunk table, as one range: for matching chunk by chunk
// when no group of the head is whole in the old file.
IndexNeeds AllRows(const ChunkIndexHead& head);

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
