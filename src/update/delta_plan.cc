/*
 * Finds the new file's chunks by binary search over their numbers sorted by hash, so no old chunk
 * need be kept. The constructor sorts, each old chunk fills the sources still unset, and Finish
 * moves the result out, so it comes last and once.
 */
#include "update/delta_plan.h"

#include <algorithm>

namespace update {

DeltaPlanner::DeltaPlanner(const ChunkIndex& index)
    : index_(index), byHash_(index.count()), source_(index.count(), DeltaPlan::kFetch) {
  for (size_t i = 0; i < byHash_.size(); ++i) byHash_[i] = static_cast<uint32_t>(i);
  std::sort(byHash_.begin(), byHash_.end(), [&](uint32_t a, uint32_t b) {
    return index_.hashes[a] < index_.hashes[b] || (index_.hashes[a] == index_.hashes[b] && a < b);
  });
}

void DeltaPlanner::AddOldChunk(const Chunk& c) {
  auto first = std::lower_bound(byHash_.begin(), byHash_.end(), c.hash,
                                [&](uint32_t i, const Hash128& h) { return index_.hashes[i] < h; });
  // Every chunk of the new file with these bytes (a pack may hold one asset
  // twice) copies from the first place the old file has them.
  for (auto it = first; it != byHash_.end() && index_.hashes[*it] == c.hash; ++it) {
    if (index_.lengths[*it] == c.length && source_[*it] == DeltaPlan::kFetch) source_[*it] = c.offset;
  }
}

DeltaPlan DeltaPlanner::Finish() {
  DeltaPlan plan;
  // Swapping with a temporary gives the memory back, which clear() need not do.
  std::vector<uint32_t>().swap(byHash_);
  plan.source = std::move(source_);
  uint64_t offset = 0;
  for (size_t i = 0; i < plan.source.size(); ++i) {
    uint32_t length = index_.lengths[i];
    if (plan.source[i] != DeltaPlan::kFetch) {
      plan.copyBytes += length;
    } else {
      plan.fetchBytes += length;
      ByteRange* last = plan.fetches.empty() ? nullptr : &plan.fetches.back();
      // With chunks of 10 and 20 bytes missing at the start, the range {0, 10} ends at 10, where
      // the second begins, and grows to 30 bytes of 2 chunks.
      if (last && last->offset + last->length == offset) {
        last->length += length;
        ++last->chunks;
      } else {
        plan.fetches.push_back({offset, length, static_cast<uint32_t>(i), 1});
      }
    }
    offset += length;
  }
  return plan;
}

}  // namespace update
