#include "update/chunker.h"

#include <gtest/gtest.h>

#include <set>

#include "support/fs.h"
#include "support/test_util.h"
#include "update/chunk_test_util.h"

namespace update {
namespace {

TEST(Chunker, ValidParams) {
  struct Case {
    ChunkParams p;
    bool valid;
  } cases[] = {
      {kChunkParams, true},        {{4096, 4096, 4096}, true},        {{16384, 65536, 262144}, true},
      {{0, 4096, 8192}, false},    {{8192, 4096, 16384}, false},      {{1024, 3000, 8192}, false},
      {{1024, 4096, 2048}, false}, {{1024, 4096, 128u << 20}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p.min << "/" << c.p.avg << "/" << c.p.max);
    EXPECT_EQ(ValidChunkParams(c.p), c.valid);
  }
}

// The cuts are part of the published format: these lengths must never change
// (a change is a new index version). They also bound every chunk.
TEST(Chunker, CutsArePinned) {
  std::string data = RandomBytes(1 << 20, 1);
  std::vector<uint32_t> lengths;
  for (const Chunk& c : ChunksOf(data)) lengths.push_back(c.length);
  ASSERT_EQ(lengths.size(), 59u);
  lengths.resize(12);
  EXPECT_EQ(lengths,
            (std::vector<uint32_t>{4552, 29244, 6336, 18616, 17037, 19891, 24281, 21664, 20380, 21065, 18755, 7309}));
  EXPECT_EQ(HashHex(HashBytes("vorn")), "1de2c2cc1448ba4537c21c600171217c");
}

// However the bytes are split, the chunks are the same; FindCut alone cuts
// at the same places; offsets follow each other; sizes stay in bounds.
TEST(Chunker, SameChunksForAnyPieces) {
  std::string data = RandomBytes(3 << 20, 2);
  std::vector<Chunk> whole = ChunksOf(data, kChunkParams, data.size());
  ASSERT_GT(whole.size(), 10u);
  uint64_t offset = 0;
  for (size_t i = 0; i < whole.size(); ++i) {
    const Chunk& c = whole[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(c.offset, offset);
    EXPECT_LE(c.length, kChunkParams.max);
    if (i + 1 < whole.size()) {
      EXPECT_GT(c.length, kChunkParams.min);
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data()) + offset;
    EXPECT_EQ(FindCut(kChunkParams, p, data.size() - offset), c.length);
    EXPECT_EQ(c.hash, HashBytes(std::string_view(data).substr(offset, c.length)));
    offset += c.length;
  }
  EXPECT_EQ(offset, data.size());
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{65537}}) {
    SCOPED_TRACE(piece);
    std::vector<Chunk> split = ChunksOf(data, kChunkParams, piece);
    ASSERT_EQ(split.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(split[i].length, whole[i].length);
      EXPECT_EQ(split[i].hash, whole[i].hash);
    }
  }
}

// Long runs of one byte value (padding in packs) are cut at the maximum
// size, never into a flood of minimum-size chunks.
TEST(Chunker, RunsOfOneByteAreCutAtTheMaximum) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    std::string data(4 * kChunkParams.max + 5, static_cast<char>(b));
    std::vector<Chunk> chunks = ChunksOf(data);
    ASSERT_EQ(chunks.size(), 5u);
    EXPECT_EQ(chunks[0].length, kChunkParams.max);
    EXPECT_EQ(chunks[4].length, 5u);
  }
}

TEST(Chunker, AverageSize) {
  std::string data = RandomBytes(32 << 20, 3);
  size_t n = ChunksOf(data).size();
  double avg = static_cast<double>(data.size()) / static_cast<double>(n);
  EXPECT_GT(avg, kChunkParams.avg * 0.75);
  EXPECT_LT(avg, kChunkParams.avg * 1.5);
}

// An edit disturbs only the chunks around it: every chunk further away keeps
// its hash, also when bytes are inserted or removed.
TEST(Chunker, EditsStayLocal) {
  std::string old = RandomBytes(8 << 20, 4);
  size_t mid = old.size() / 2;
  struct Case {
    const char* name;
    std::string data;
    size_t changed;  // bytes of new content
  } cases[] = {
      {"one byte changed", old.substr(0, mid) + "x" + old.substr(mid + 1), 1},
      {"one byte inserted", old.substr(0, mid) + "x" + old.substr(mid), 1},
      {"one byte removed", old.substr(0, mid) + old.substr(mid + 1), 0},
      {"1 MiB inserted", old.substr(0, mid) + RandomBytes(1 << 20, 5) + old.substr(mid), 1 << 20},
      {"1 MiB removed", old.substr(0, mid) + old.substr(mid + (1 << 20)), 0},
      {"start changed", "y" + old.substr(1), 1},
      {"end appended", old + "tail", 4},
  };
  std::set<Hash128> before;
  for (const Chunk& c : ChunksOf(old)) before.insert(c.hash);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t fresh = 0;
    for (const Chunk& k : ChunksOf(c.data)) {
      if (!before.count(k.hash)) fresh += k.length;
    }
    EXPECT_LE(fresh, c.changed + 2 * kChunkParams.max);
  }
}

TEST(Chunker, ChunkFile) {
  support::TempDir dir;
  std::string data = RandomBytes((2 << 20) + 123, 6);
  dir.Write("f", data);
  std::vector<Chunk> got;
  ASSERT_FALSE(ChunkFile(dir.Path("f"), kChunkParams, [&](const Chunk& c) { got.push_back(c); }));
  std::vector<Chunk> want = ChunksOf(data, kChunkParams, 4096);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].hash, want[i].hash);
  dir.Write("empty", "");
  got.clear();
  ASSERT_FALSE(ChunkFile(dir.Path("empty"), kChunkParams, [&](const Chunk& c) { got.push_back(c); }));
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(ChunkFile(dir.Path("missing"), kChunkParams, [](const Chunk&) {}).Is(support::ErrNotExist));
}

}  // namespace
}  // namespace update
