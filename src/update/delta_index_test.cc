// The old file's side of a chunked update: chunking it on two processors,
// and the sample windows that tell cheaply whether it shares anything with
// the new version.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "support/fs.h"
#include "support/test_util.h"
#include "update/chunk_index.h"
#include "update/chunk_test_util.h"
#include "update/delta_index.h"

namespace update {
namespace {

bool sameChunks(const std::vector<Chunk>& a, const std::vector<Chunk>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Chunk& x, const Chunk& y) {
    return x.offset == y.offset && x.length == y.length && x.hash == y.hash;
  });
}

// A file chunked in two halves side by side gets exactly the chunks of one
// sequential read, wherever the halves' cuts meet again, or if they never do.
TEST(DeltaIndex, ChunkFileInTwo) {
  const size_t kMiB = 1 << 20;
  const size_t kLarge = kChunkSplitFrom + 4 * kMiB;
  const std::string random = RandomBytes(kLarge, 81);
  const size_t all = ChunksOf(random).size();
  struct Case {
    const char* name;
    std::string data;
    size_t maxChunks;
  } cases[] = {
      {"empty", "", 100},
      {"small, one half", RandomBytes(kMiB, 82), 1000},
      {"large", random, all + 10},
      {"one byte value across the middle",
       random.substr(0, kLarge / 2 - 3 * kMiB) + std::string(6 * kMiB, '\0') + random.substr(kLarge / 2 + 3 * kMiB),
       all + 10},
      {"one byte value to the end", random.substr(0, 4 * kMiB) + std::string(kLarge - 4 * kMiB, 'x'), all + 10},
      {"capped in the first half", random, 100},
      {"capped in the second half", random, all * 3 / 4},
      {"capped at the last chunk", random, all},
  };
  support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("old", c.data);
    std::vector<Chunk> want = ChunksOf(c.data);
    if (want.size() > c.maxChunks) want.resize(c.maxChunks);
    std::vector<Chunk> got;
    ASSERT_FALSE(ChunkFileInTwo(
        dir.Path("old"), kChunkParams, c.maxChunks, [] { return support::Error(); }, &got));
    EXPECT_TRUE(sameChunks(got, want)) << got.size() << " chunks, " << want.size() << " wanted";
  }
  std::vector<Chunk> got;
  EXPECT_TRUE(ChunkFileInTwo(
                  dir.Path("missing"), kChunkParams, 100, [] { return support::Error(); }, &got)
                  .Is(support::ErrNotExist));
  // The check ends the chunking on either thread.
  dir.Write("old", random);
  std::atomic<int> blocks{0};
  const support::Error stop = support::Error::New("stop");
  support::Error e = ChunkFileInTwo(
      dir.Path("old"), kChunkParams, all + 10, [&] { return ++blocks > 3 ? stop : support::Error(); }, &got);
  EXPECT_TRUE(e.Is(stop));
}

// Sample windows spread over a large file from its first to its last byte,
// never more than a sixteenth of it; smaller files are chunked whole.
TEST(DeltaIndex, OldFileSamples) {
  const uint64_t kMiB = 1 << 20, kW = kOldSampleWindow;
  struct Case {
    uint64_t size;
    std::vector<FileWindow> want;
  } cases[] = {
      {0, {}},
      {kOldSampleFrom - 1, {}},
      {64 * kMiB, {{0, kW}, {30 * kMiB, kW}, {60 * kMiB, kW}}},
      {256 * kMiB, {{0, kW}, {84 * kMiB, kW}, {168 * kMiB, kW}, {252 * kMiB, kW}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(OldFileSamples(c.size), c.want);
  }
  for (uint64_t size : {uint64_t{1} << 30, (uint64_t{1} << 30) + 12345, uint64_t{100} << 30}) {
    SCOPED_TRACE(size);
    std::vector<FileWindow> w = OldFileSamples(size);
    ASSERT_EQ(w.size(), kOldSampleMaxWindows);
    EXPECT_EQ(w.front().offset, 0u);
    EXPECT_EQ(w.back().offset + w.back().length, size);
    for (size_t i = 1; i < w.size(); ++i) EXPECT_GT(w[i].offset, w[i - 1].offset + w[i - 1].length);
    EXPECT_LE(w.size() * kW, size / 16);
  }
}

// Small edits spread closer than a group: no group of the new file is whole.
std::string editEvery(std::string data, size_t step) {
  for (size_t at = step / 2; at < data.size(); at += step) data[at] = static_cast<char>(data[at] ^ 0x5A);
  return data;
}

// An old file that keeps any good stretch of the new one shares a group with
// its head in some sample window, wherever the edits are; one with nothing in
// common shares none. Edits too dense for any group to survive still leave
// chunks to share, which the whole table finds.
TEST(DeltaIndex, SampleWindowsFindWhatIsKept) {
  const std::string old = RandomBytes(kOldSampleFrom, 61);
  const size_t size = old.size(), mid = size / 2;
  struct Case {
    const char* name;
    std::string now;
    bool shares;
    bool sharesChunks = true;
  } cases[] = {
      {"edit at the start", RandomBytes(4096, 62) + old.substr(4096), true},
      {"edit in the middle", old.substr(0, mid) + RandomBytes(4096, 63) + old.substr(mid + 4096), true},
      {"edit at the end", old.substr(0, size - 4096) + RandomBytes(4096, 64), true},
      {"1 MiB inserted at the start", RandomBytes(1 << 20, 65) + old, true},
      {"only the last 8 MiB kept", RandomBytes(size - (8 << 20), 66) + old.substr(size - (8 << 20)), true},
      {"only 8 MiB of the middle kept", RandomBytes(mid, 67) + old.substr(mid - (4 << 20), 8 << 20), true},
      {"nothing in common", RandomBytes(size, 68), false, false},
      {"a byte changed every 128 KiB", editEvery(old, 128 << 10), false},
  };
  std::vector<std::vector<Chunk>> windows;
  for (const FileWindow& w : OldFileSamples(size)) windows.push_back(ChunksOf(old.substr(w.offset, w.length)));
  ASSERT_EQ(windows.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string head, table;
    ASSERT_TRUE(EncodeChunkIndex(IndexOf(c.now), &head, &table));
    ChunkIndexHead parsed;
    ASSERT_FALSE(ParseChunkIndexHead(head, c.now.size(), "", &parsed));
    EXPECT_EQ(SharesAGroup(parsed, windows), c.shares);
    EXPECT_EQ(SharesAChunk(IndexOf(c.now), windows), c.sharesChunks);
  }
}

}  // namespace
}  // namespace update
