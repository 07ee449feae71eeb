/*
 * Works out which parts of a new file's chunk table the old file can supply and completes the
 * index with the rest from the site. The old file's chunks are gathered into groups; a group that
 * equals one in the head supplies its rows locally, and neighbouring unmatched groups become one
 * byte range to fetch. Fetched rows are hashed group by group before they are parsed into the
 * index, which the planner then compares with the same old chunks. Large files can be chunked on
 * two threads, and sampled windows can be tested for shared content.
 */
#include "update/delta_index.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include "support/format.h"
#include "support/fs.h"

namespace update {
namespace {

support::Error bad(const std::string& why) { return support::Error::Wrap("chunk index: " + why, ErrBadChunkIndex); }

// Receives the rows of one run of groups, checking each group against the
// head as its last row arrives, and writes its chunks into the index.
class RowReceiver {
 public:
  // In a range of the chunk table, firstChunk is the number of a group, not of a chunk, and the
  // range must start at that group's first row.
  RowReceiver(const ChunkIndexHead& head, const std::vector<uint64_t>& firstChunk, const ByteRange& range,
              ChunkIndex* out)
      : head_(head), firstChunk_(firstChunk), range_(range), out_(out), group_(range.firstChunk) {}

  support::Error Deliver(std::string_view bytes) {
    if (bytes.size() > range_.length - got_) {
      return bad(support::Sprintf("the site sent more than the %d bytes of the chunk table asked for", range_.length));
    }
    got_ += bytes.size();
    while (!bytes.empty()) {
      const ChunkGroup& g = head_.groups[group_];
      size_t want = size_t{g.chunks} * kChunkRowSize;
      // Takes no more than the current group still lacks, so rows_ never mixes two groups: with 2
      // of 3 rows buffered, at most one more row is taken.
      size_t take = std::min(bytes.size(), want - rows_.size());
      rows_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (rows_.size() < want) continue;
      if (support::Error e = takeGroup(g)) return e;
      rows_.clear();
      ++group_;
    }
    return support::Error();
  }

  uint64_t got() const { return got_; }

 private:
  support::Error takeGroup(const ChunkGroup& g) {
    // A matching hash proves that these are the rows the head lists, not that their values make
    // sense, so the sizes and the sum are still checked below.
    if (HashBytes(rows_) != g.hash) return bad(support::Sprintf("the rows of group %d do not match it", group_ + 1));
    const uint8_t* p = reinterpret_cast<const uint8_t*>(rows_.data());
    uint64_t sum = 0;
    for (uint32_t k = 0; k < g.chunks; ++k, p += kChunkRowSize) {
      uint64_t chunk = firstChunk_[group_] + k;
      uint32_t length = get32(p);
      // The file's last chunk holds whatever is left and may be under the minimum, but not empty.
      // With limits of 4096 and 65536, 100 bytes pass as the last chunk and fail as an earlier
      // one.
      bool last = chunk + 1 == head_.chunks;
      if (length == 0 || length > head_.params.max || (!last && length < head_.params.min)) {
        return bad(support::Sprintf("chunk %d is %d bytes, outside the sizes %d to %d", chunk + 1, length,
                                    last ? 1 : head_.params.min, head_.params.max));
      }
      sum += length;
      out_->lengths[chunk] = length;
      out_->hashes[chunk] = ReadHash128(p + 4);
    }
    if (sum != g.bytes) return bad(support::Sprintf("the chunks of group %d do not add up to it", group_ + 1));
    return support::Error();
  }

  const ChunkIndexHead& head_;
  const std::vector<uint64_t>& firstChunk_;
  const ByteRange& range_;
  ChunkIndex* out_;
  size_t group_;
  std::string rows_;
  uint64_t got_ = 0;
};

}  // namespace

OldFileChunks GroupOldChunks(std::vector<Chunk> chunks) {
  OldFileChunks old;
  old.chunks = std::move(chunks);
  ChunkGrouper grouper;
  for (const Chunk& c : old.chunks) grouper.Add(c.length, c.hash);
  old.groups = grouper.Finish();
  old.groupStart.reserve(old.groups.size());
  // groupStart turns a group number into the position of its first chunk: groups of 30, 25 and 40
  // chunks start at 0, 30 and 55.
  uint32_t start = 0;
  for (const ChunkGroup& g : old.groups) {
    old.groupStart.push_back(start);
    start += g.chunks;
  }
  return old;
}

support::Error ChunkOldFile(const std::string& path, const ChunkParams& params, OldFileChunks* out) {
  std::vector<Chunk> chunks;
  support::Error e = ChunkFile(path, params, [&](const Chunk& c) { chunks.push_back(c); });
  // A missing old file is no error: it counts as one without chunks, so nothing matches it.
  if (e && !e.Is(support::ErrNotExist)) return e;
  if (e) chunks.clear();
  *out = GroupOldChunks(std::move(chunks));
  return support::Error();
}

namespace {

constexpr size_t kChunkReadBlock = 512 << 10;

// Feeds `chunker` the bytes of `f` from `*at` on, up to `end`, a block at a
// time, until `enough` says so after a block; the end of the file ends it too.
support::Error feedChunker(support::File& f, uint64_t* at, uint64_t end, Chunker& chunker, char* buf,
                           const std::function<support::Error()>& check, const std::function<bool()>& enough) {
  // `*at` is left behind the last byte fed, so a later call with the same chunker can go on from
  // there. The chunker is not finished here, because the caller may still have bytes for it.
  while (*at < end) {
    if (support::Error e = check()) return e;
    size_t got = 0;
    if (support::Error e = f.ReadAt(*at, buf, std::min<uint64_t>(kChunkReadBlock, end - *at), &got)) return e;
    if (got == 0) break;
    chunker.Update(buf, got);
    *at += got;
    if (enough()) break;
  }
  return support::Error();
}

}  // namespace

// Two chunkers work at once, one from the start and one from the middle. The middle is an
// arbitrary place, so the second one's first cuts may be wrong for the file. But a chunker starts
// afresh after each cut, so from the first cut both make, all later ones agree. The first chunker
// therefore reads past the middle until it meets such a cut, and the second list supplies the
// rest. The result holds at most the first maxChunks chunks. `check` may be called from both
// threads at the same time.
support::Error ChunkFileInTwo(const std::string& path, const ChunkParams& params, size_t maxChunks,
                              const std::function<support::Error()>& check, std::vector<Chunk>* out) {
  out->clear();
  support::File f;
  uint64_t size = 0;
  if (support::Error e = support::File::OpenRead(path, &f)) return e;
  if (support::Error e = f.Size(&size)) return e;
  // Sized once for the whole file: growing by doubling would hold up to
  // three times the chunks' memory for a moment.
  out->reserve(std::min<uint64_t>(size / params.avg + 16, maxChunks));
  // hardware_concurrency may return 0 when the number is unknown, which also means one thread.
  // Without a split, mid is the file's size and the first pass reads everything.
  const bool split = size >= kChunkSplitFrom && std::thread::hardware_concurrency() > 1;
  const uint64_t mid = split ? size / 2 : size;

  std::vector<Chunk> second;
  support::Error secondErr;
  std::thread other;
  if (split) {
    second.reserve(std::min<uint64_t>((size - mid) / params.avg + 16, maxChunks));
    other = std::thread([&] {
      // The thread opens the file for itself and fills its own list and error, which the main
      // thread does not read until the join.
      support::File g;
      if ((secondErr = support::File::OpenRead(path, &g))) return;
      std::unique_ptr<char[]> buf(new char[kChunkReadBlock]);
      Chunker chunker(params, [&](const Chunk& c) {
        // This chunker counts from the middle, so mid is added to get offsets in the file. Chunks
        // past the limit are dropped, since one block can bring several after the list is full.
        if (second.size() < maxChunks) second.push_back({c.offset + mid, c.length, c.hash});
      });
      uint64_t at = mid;
      secondErr = feedChunker(g, &at, size, chunker, buf.get(), check, [&] { return second.size() >= maxChunks; });
      if (!secondErr) chunker.Finish();
    });
  }

  std::unique_ptr<char[]> buf(new char[kChunkReadBlock]);
  Chunker chunker(params, [&](const Chunk& c) {
    if (out->size() < maxChunks) out->push_back(c);
  });
  auto full = [&] { return out->size() >= maxChunks; };
  uint64_t at = 0;
  support::Error err = feedChunker(f, &at, mid, chunker, buf.get(), check, full);
  // The join must come before any return: the thread uses this function's locals, and destroying a
  // std::thread that is still joinable ends the program.
  if (other.joinable()) other.join();
  if (!err) err = secondErr;
  if (err) return err;

  // Past the middle: the first cut the second half made too joins the two.
  size_t seen = 0;
  auto joined = [&] {
    // `seen` outlives the call, so chunks that did not meet a cut are not searched again after the
    // next block.
    for (; seen < out->size(); ++seen) {
      uint64_t end = (*out)[seen].offset + (*out)[seen].length;
      if (end < mid) continue;
      auto it = std::lower_bound(second.begin(), second.end(), end,
                                 [](const Chunk& c, uint64_t offset) { return c.offset < offset; });
      if (it != second.end() && it->offset == end) {
        // The last block may have produced chunks beyond the shared cut. They are dropped, because
        // the second list has them too and they would appear twice.
        out->resize(seen + 1);
        for (; it != second.end() && out->size() < maxChunks; ++it) out->push_back(*it);
        return true;
      }
    }
    return false;
  };
  if (split && !full()) {
    // The first chunker has had no byte past the middle yet, so this can succeed only if it cut
    // exactly there.
    bool met = joined();
    if (!met) {
      // full() is asked first: a list at its limit needs no join, and met then stays false.
      err = feedChunker(f, &at, size, chunker, buf.get(), check, [&] { return full() || (met = joined()); });
      if (err) return err;
    }
    // Never met (a run of one byte value to the end): the first half's chunker read it all.
    if (met) return support::Error();
  }
  // Adds the tail that no cut has closed. After a join this is not reached, as the second list
  // already has the file's end.
  if (!full()) chunker.Finish();
  return support::Error();
}

std::vector<FileWindow> OldFileSamples(uint64_t size) {
  std::vector<FileWindow> out;
  if (size < kOldSampleFrom) return out;
  uint64_t n = std::clamp<uint64_t>(size / kOldSampleSpacing, 3, kOldSampleMaxWindows);
  // The last window ends exactly at the end of the file; this needs kOldSampleFrom to be no
  // smaller than the window.
  uint64_t last = size - kOldSampleWindow;
  // The division rounds down, so the last window is placed by itself: with last = 1000 and n = 4
  // the offsets are 0, 333, 666 and 1000. n is at least 3, so n - 1 is never zero.
  for (uint64_t i = 0; i < n; ++i) out.push_back({i + 1 == n ? last : last / (n - 1) * i, kOldSampleWindow});
  return out;
}

bool SharesAGroup(const ChunkIndexHead& head, const std::vector<std::vector<Chunk>>& windows) {
  std::vector<ChunkGroup> want = head.groups;
  auto byHash = [](const ChunkGroup& a, const ChunkGroup& b) { return a.hash < b.hash; };
  std::sort(want.begin(), want.end(), byHash);
  for (const std::vector<Chunk>& chunks : windows) {
    // Each window gets its own grouper, because chunks of separate windows do not follow each
    // other in the file.
    ChunkGrouper grouper;
    for (const Chunk& c : chunks) grouper.Add(c.length, c.hash);
    for (const ChunkGroup& g : grouper.Finish()) {
      auto it = std::lower_bound(want.begin(), want.end(), g, byHash);
      if (it != want.end() && *it == g) return true;
    }
  }
  return false;
}

bool SharesAChunk(const ChunkIndex& index, const std::vector<std::vector<Chunk>>& windows) {
  // Pairs sort by hash and then by length, the order binary_search expects below. Offsets are left
  // out, so content that moved still counts as shared.
  std::vector<std::pair<Hash128, uint32_t>> want;
  want.reserve(index.count());
  for (size_t i = 0; i < index.count(); ++i) want.emplace_back(index.hashes[i], index.lengths[i]);
  std::sort(want.begin(), want.end());
  for (const std::vector<Chunk>& chunks : windows) {
    for (const Chunk& c : chunks) {
      if (std::binary_search(want.begin(), want.end(), std::make_pair(c.hash, c.length))) return true;
    }
  }
  return false;
}

// With no old groups to match, the ranges merge into a single one over the whole table.
IndexNeeds AllRows(const ChunkIndexHead& head) { return FindIndexNeeds(head, OldFileChunks()); }

IndexNeeds FindIndexNeeds(const ChunkIndexHead& head, const OldFileChunks& old) {
  // Group numbers are sorted instead of the groups, so a hit gives the number that groupStart is
  // indexed by.
  std::vector<uint32_t> byHash(old.groups.size());
  for (size_t i = 0; i < byHash.size(); ++i) byHash[i] = static_cast<uint32_t>(i);
  std::sort(byHash.begin(), byHash.end(),
            [&](uint32_t a, uint32_t b) { return old.groups[a].hash < old.groups[b].hash; });
  IndexNeeds needs;
  needs.oldGroup.assign(head.groups.size(), IndexNeeds::kMissing);
  uint64_t offset = 0;
  for (size_t g = 0; g < head.groups.size(); ++g) {
    const ChunkGroup& want = head.groups[g];
    auto it = std::lower_bound(byHash.begin(), byHash.end(), want.hash,
                               [&](uint32_t i, const Hash128& h) { return old.groups[i].hash < h; });
    if (it != byHash.end() && old.groups[*it] == want) {
      needs.oldGroup[g] = *it;
      ++needs.matchedGroups;
    } else {
      uint64_t length = uint64_t{want.chunks} * kChunkRowSize;
      ByteRange* last = needs.rows.empty() ? nullptr : &needs.rows.back();
      // A gap left by a matched group starts a new range. If groups of 40, 50, 60 and 70 chunks
      // are needed except the third, the ranges are rows 0 to 89, covering two groups, and rows
      // 150 to 219.
      if (last && last->offset + last->length == offset) {
        last->length += length;
        ++last->chunks;
      } else {
        needs.rows.push_back({offset, length, static_cast<uint32_t>(g), 1});
      }
      needs.rowBytes += length;
    }
    offset += uint64_t{want.chunks} * kChunkRowSize;
  }
  return needs;
}

support::Error CompleteChunkIndex(const ChunkIndexHead& head, const OldFileChunks& old, const IndexNeeds& needs,
                                  RangeFetcher& table, ChunkIndex* out) {
  // The index is built in a local and moved out at the end, so a failure leaves `*out` as it was.
  ChunkIndex index;
  index.params = head.params;
  index.fileSize = head.fileSize;
  index.sha256 = head.sha256;
  index.lengths.assign(head.chunks, 0);
  index.hashes.assign(head.chunks, Hash128());
  std::vector<uint64_t> firstChunk(head.groups.size());
  uint64_t chunk = 0;
  for (size_t g = 0; g < head.groups.size(); ++g) {
    firstChunk[g] = chunk;
    chunk += head.groups[g].chunks;
  }
  // The row writes go to firstChunk[g] + k, which stays inside the two arrays only if the groups
  // add up to head.chunks.
  if (needs.oldGroup.size() != head.groups.size() || chunk != head.chunks) {
    return support::Error::New("the needs are not of this chunk index");
  }
  for (const ByteRange& r : needs.rows) {
    RowReceiver receiver(head, firstChunk, r, &index);
    if (support::Error e =
            table.Fetch(r.offset, r.length, [&](std::string_view bytes) { return receiver.Deliver(bytes); })) {
      return e;
    }
    if (receiver.got() != r.length) {
      return bad(
          support::Sprintf("the site sent %d of the %d bytes of the chunk table asked for", receiver.got(), r.length));
    }
  }
  // Fills the places the fetched rows left at zero. `old` must be the one the needs were found
  // with, as oldGroup holds positions in its groups.
  for (size_t g = 0; g < head.groups.size(); ++g) {
    uint32_t og = needs.oldGroup[g];
    if (og == IndexNeeds::kMissing) continue;
    for (uint32_t k = 0; k < head.groups[g].chunks; ++k) {
      const Chunk& c = old.chunks[old.groupStart[og] + k];
      index.lengths[firstChunk[g] + k] = c.length;
      index.hashes[firstChunk[g] + k] = c.hash;
    }
  }
  *out = std::move(index);
  return support::Error();
}

DeltaPlan PlanAgainst(const ChunkIndex& index, const OldFileChunks& old) {
  DeltaPlanner planner(index);
  // Chunks go in by file order, with their offsets in the old file.
  for (const Chunk& c : old.chunks) planner.AddOldChunk(c);
  return planner.Finish();
}

}  // namespace update
