/*
 * Tests the chunk index by encoding random data, parsing the head back and then breaking it in
 * many ways. The helpers build a published index, alter its bytes and repair the checksum, so that
 * a chosen check is the one that refuses. parseAllWays runs the parser on the whole buffer and on
 * small pieces and demands the same outcome. Further tests cover the size limits, the parser's
 * state after an error or a finish, and the file names.
 */
#include "update/chunk_index.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>

#include "update/chunk_test_util.h"

namespace update {
namespace {

std::array<uint8_t, 32> sha(uint8_t fill) {
  std::array<uint8_t, 32> s;
  s.fill(fill);
  return s;
}
const std::string kShaHex(64, 'a');  // sha(0xaa)

struct Published {
  ChunkIndex index;
  std::string head, table;
};

// The index of `data` as published, its SHA-256 taken as sha(0xaa).
Published published(const std::string& data) {
  Published p;
  p.index = IndexOf(data);
  p.index.sha256 = sha(0xaa);
  EXPECT_TRUE(EncodeChunkIndex(p.index, &p.head, &p.table));
  return p;
}

// `bytes` with its checksum made right again.
std::string resealed(std::string bytes) {
  // Covers all but the last 8 bytes, as the encoder does. The input must hold at least those 8, or
  // the subtraction wraps around.
  uint64_t sum = XXH3_64bits(bytes.data(), bytes.size() - kChunkIndexTrailerSize);
  for (size_t i = 0; i < 8; ++i) bytes[bytes.size() - 8 + i] = static_cast<char>(sum >> (8 * i));
  return bytes;
}

// Sets the little-endian integer of `width` bytes at `at` and makes the
// checksum right again, so that only the check under test can refuse it.
std::string patched(std::string bytes, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  return resealed(bytes);
}

// The head parser fed in pieces of every size the network may give.
support::Error parseAllWays(const std::string& bytes, uint64_t size, ChunkIndexHead* out) {
  // The whole-buffer result is the reference for the pieces. Pieces of 1 and 7 bytes split units,
  // 24 is a group entry's size but out of step with it after the 80-byte header, and 4096 can hold
  // many units at once.
  support::Error first = ParseChunkIndexHead(bytes, size, kShaHex, out);
  for (size_t piece : {size_t{1}, size_t{7}, size_t{24}, size_t{4096}}) {
    ChunkIndexHeadParser p(size, kShaHex);
    support::Error e;
    // Stops at the first error, which must then carry the same message as the reference. Empty
    // input skips the loop, so its error comes from Finish.
    for (size_t i = 0; i < bytes.size() && !e; i += piece) e = p.Feed(std::string_view(bytes).substr(i, piece));
    ChunkIndexHead again;
    if (!e) e = p.Finish(&again);
    EXPECT_EQ(e.message(), first.message()) << "pieces of " << piece;
    if (!e) {
      EXPECT_EQ(again, *out);
    }
  }
  return first;
}

TEST(ChunkIndex, RoundTrip) {
  // Size 0 gives a head without groups, 1 and 5000 are tiny files, and the odd 7 bytes avoid a
  // round length. The largest is there for the group statistics below, which need many chunks.
  for (size_t size : {size_t{0}, size_t{1}, size_t{5000}, size_t{(3 << 20) + 7}, size_t{40 << 20}}) {
    SCOPED_TRACE(size);
    Published p = published(RandomBytes(size, size));
    EXPECT_EQ(p.table.size(), p.index.count() * kChunkRowSize);
    EXPECT_LE(p.head.size(), MaxChunkIndexHeadBytes(size));
    ChunkIndexHead head;
    ASSERT_FALSE(parseAllWays(p.head, size, &head));
    EXPECT_EQ(head.params, kChunkParams);
    EXPECT_EQ(head.fileSize, size);
    EXPECT_EQ(head.chunks, p.index.count());
    EXPECT_EQ(head.sha256, sha(0xaa));
    // The groups cover the chunks in order, each hashing its rows.
    size_t at = 0;
    for (const ChunkGroup& g : head.groups) {
      EXPECT_EQ(g.hash, HashBytes(std::string_view(p.table).substr(at, g.chunks * kChunkRowSize)));
      at += g.chunks * kChunkRowSize;
    }
    // Ending exactly at the table's end shows that no row is left outside the groups.
    EXPECT_EQ(at, p.table.size());
    if (size > (20 << 20)) {
      // About one group per 40 chunks: the head is a small part of the index.
      EXPECT_GT(head.groups.size(), p.index.count() / 60);
      // The limits of 25 and 60 chunks per group leave room around the expected 40, because the
      // cuts depend on the hashes.
      EXPECT_LT(head.groups.size(), p.index.count() / 25);
    }
  }
}

// The bound holds for the worst file the parser takes: every chunk at half
// the average size.
TEST(ChunkIndex, StaysWellUnderOnePercent) {
  // Starts at the smallest size that gets an index, where the fixed header weighs most: at 1 MiB
  // the limit of 0.005 allows about 5242 bytes for head and table together.
  for (uint64_t size : {kChunkIndexMinFileSize, uint64_t{1} << 30, uint64_t{4} << 30}) {
    SCOPED_TRACE(size);
    double most = static_cast<double>(MaxChunkCount(size) * kChunkRowSize + MaxChunkIndexHeadBytes(size));
    EXPECT_LT(most, static_cast<double>(size) * 0.005);
  }
  EXPECT_EQ(MaxChunkCount(0), 0u);
  EXPECT_EQ(MaxChunkCount(uint64_t{1} << 62), kMaxChunkIndexChunks);
  // A file that cuts into more chunks than that is published without an index.
  ChunkIndex tiny;
  tiny.params = kChunkParams;
  // Four chunks are far below kMaxChunkIndexChunks, so the refusal has to come from the limit
  // derived from the file size.
  tiny.fileSize = 4 * kChunkParams.min;
  tiny.lengths.assign(4, kChunkParams.min);
  tiny.hashes.resize(4);
  std::string head, table;
  EXPECT_FALSE(EncodeChunkIndex(tiny, &head, &table));
}

TEST(ChunkIndex, HostileHeads) {
  const std::string data = RandomBytes(6 << 20, 9);
  const uint64_t size = data.size();
  const Published p = published(data);
  const std::string& good = p.head;
  const size_t groups = kChunkIndexHeaderSize;
  ChunkIndexHead parsed;
  ASSERT_FALSE(ParseChunkIndexHead(good, size, kShaHex, &parsed));
  // The cases below need a first group that is not also the last: the minimum of 8 chunks is not
  // applied to the last one, and the sums are compared for equality there.
  ASSERT_GE(parsed.groups.size(), 2u);
  // Offset of the last group's entry; with three groups it is 80 + 2 * 24 = 128. The chunk count
  // sits at this offset and the byte count 4 further on.
  const size_t last = groups + (parsed.groups.size() - 1) * kChunkGroupEntrySize;
  std::string flipped = good;
  // Byte 10 of an entry lies in the group's hash, which the parser cannot verify without the
  // table. The checksum, left unrepaired here, is what catches it.
  flipped[groups + 10] ^= 1;
  // size is what the parser is told to expect, and why a part of the message that identifies the
  // check. In "cut in a group", 80 + 30 = 110 bytes arrive: the header, one entry of 24 and 6
  // bytes still pending, all of which the message counts.
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t size;
    const char* why;
  } cases[] = {
      {"empty", "", size, "cut short after 0 bytes"},
      {"HTML", "<!DOCTYPE html><html><body>404 Not Found</body></html>" + std::string(100, ' '), size,
       "not a chunk index"},
      {"text transfer",
       [&] {
         std::string b = good;
         // Turns the CR LF at offset 4 into a lone LF, as a text transfer may, and moves all later
         // bytes up by one.
         b.replace(4, 2, "\n");
         return b;
       }(),
       size, "not a chunk index"},
      {"the chunk table instead", p.table, size, "not a chunk index"},
      {"version 2", patched(good, 8, 2, 4), size, "format version 2 is not known"},
      {"other sizes", patched(good, 16, 2 * kChunkParams.avg, 4), size, "are not the ones this launcher uses"},
      {"other file size", good, size + 1, "it is of a file of 6291456 bytes, not 6291457"},
      {"a billion chunks", patched(good, 32, 1000000000, 8), size, "1000000000 chunks, more than a file"},
      {"2^64-1 chunks", patched(good, 32, ~uint64_t{0}, 8), size, "more than a file"},
      {"too few chunks for the size", patched(good, 32, 1, 8), size, "1 chunks cannot hold 6291456 bytes"},
      {"2^64-1 groups", patched(good, 40, ~uint64_t{0}, 8), size, "groups cannot hold"},
      {"no groups", patched(good, 40, 0, 8), size, "0 groups cannot hold"},
      {"group of no chunks", patched(good, groups, 0, 4), size, "group 1 (0 chunks"},
      {"group over the most chunks", patched(good, groups, kGroupMaxChunks + 1, 4), size, "group 1 (129 chunks"},
      {"group under the fewest chunks", patched(good, groups, kGroupMinChunks - 1, 4), size, "group 1 (7 chunks"},
      {"group of more bytes than its chunks hold", patched(good, groups + 4, 0xffffffff, 4), size, "group 1 ("},
      {"groups hold fewer chunks", patched(good, last, parsed.groups.back().chunks - 1, 4), size, "do not add up"},
      {"groups hold fewer bytes", patched(good, last + 4, parsed.groups.back().bytes - 1, 4), size, "do not add up"},
      {"damaged", flipped, size, "damaged"},
      {"another file's",
       [&] {
         std::string b = good;
         // Offset 48 is the first byte of the SHA-256, so 0xaa becomes 0x00 and no longer matches
         // kShaHex.
         b[48] = 0;
         return resealed(b);
       }(),
       size, "belongs to another file"},
      {"cut in the header", good.substr(0, 50), size, "cut short after 50 bytes"},
      {"cut in a group", good.substr(0, groups + 30), size, "cut short after 110 of"},
      {"cut in the checksum", good.substr(0, good.size() - 1), size, "cut short"},
      {"one byte more", good + "x", size, "goes on past"},
      {"endless", good + std::string(1 << 20, 'x'), size, "goes on past"},
      {"the head and its table", good + p.table, size, "goes on past"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkIndexHead out;
    support::Error e = parseAllWays(c.bytes, c.size, &out);
    ASSERT_TRUE(e);
    // Callers recognise a bad index by this cause and not by its text, so every refusal must carry
    // it.
    EXPECT_TRUE(e.Is(ErrBadChunkIndex));
    EXPECT_NE(e.message().find(c.why), std::string::npos) << e.message();
    // rfind from position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(e.message().rfind("chunk index: ", 0), 0u);
  }
}

// A parser that failed stays failed, and one that finished hands out nothing more.
TEST(ChunkIndex, ParserAfterTheEnd) {
  std::string good = published(RandomBytes(1 << 20, 10)).head;
  ChunkIndexHeadParser bad(1 << 20, "");
  // These 106 bytes exceed the 80-byte header, so the magic is checked within this call. Fewer
  // than 80 would be held back without an error.
  EXPECT_TRUE(bad.Feed("<html>" + std::string(100, 'x')));
  EXPECT_TRUE(bad.Feed(good));
  ChunkIndexHead out;
  EXPECT_TRUE(bad.Finish(&out));
  ChunkIndexHeadParser ok(1 << 20, "");
  ASSERT_FALSE(ok.Feed(good));
  ASSERT_FALSE(ok.Finish(&out));
  EXPECT_EQ(out.fileSize, uint64_t{1} << 20);
  // The first Finish moved the head out and stored an error, so this call must fail and not pass
  // off an empty head as a result.
  EXPECT_TRUE(ok.Finish(&out));
}

TEST(ChunkIndex, Name) {
  // Written out as literals so that a changed suffix or folder shows up here: files already
  // published are found under these names.
  EXPECT_EQ(ChunkIndexName(kShaHex), kShaHex + ".idx");
  EXPECT_EQ(ChunkTableName(kShaHex), kShaHex + ".chunks");
  EXPECT_EQ(std::string(kChunkIndexDir), "downloads/chunks/");
}

}  // namespace
}  // namespace update
