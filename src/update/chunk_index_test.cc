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

// An index of `data` as published, its SHA-256 taken as sha(0xaa).
std::string published(const std::string& data) {
  ChunkIndex index = IndexOf(data);
  index.sha256 = sha(0xaa);
  return EncodeChunkIndex(index);
}

// `bytes` with its checksum made right again.
std::string resealed(std::string bytes) {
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

// The chunk parser fed in pieces of every size the network may give.
support::Error parseAllWays(const std::string& bytes, uint64_t size, ChunkIndex* out) {
  support::Error first = ParseChunkIndex(bytes, size, kShaHex, out);
  for (size_t piece : {size_t{1}, size_t{7}, size_t{20}, size_t{4096}}) {
    ChunkIndexParser p(size, kShaHex);
    support::Error e;
    for (size_t i = 0; i < bytes.size() && !e; i += piece) e = p.Feed(std::string_view(bytes).substr(i, piece));
    ChunkIndex again;
    if (!e) e = p.Finish(&again);
    EXPECT_EQ(e.message(), first.message()) << "pieces of " << piece;
    if (!e) {
      EXPECT_EQ(again, *out);
    }
  }
  return first;
}

TEST(ChunkIndex, RoundTrip) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{5000}, size_t{(3 << 20) + 7}}) {
    SCOPED_TRACE(size);
    std::string data = RandomBytes(size, size);
    ChunkIndex want = IndexOf(data);
    want.sha256 = sha(0xaa);
    std::string bytes = EncodeChunkIndex(want);
    EXPECT_EQ(bytes.size(), kChunkIndexHeaderSize + want.count() * kChunkIndexEntrySize + kChunkIndexTrailerSize);
    EXPECT_LE(bytes.size(), MaxChunkIndexBytes(size));
    ChunkIndex got;
    ASSERT_FALSE(parseAllWays(bytes, size, &got));
    EXPECT_EQ(got, want);
  }
}

// The bound holds for the worst file: every chunk at the minimum size.
TEST(ChunkIndex, StaysWellUnderOnePercent) {
  for (uint64_t size : {kChunkIndexMinFileSize, uint64_t{1} << 30, uint64_t{4} << 30}) {
    SCOPED_TRACE(size);
    EXPECT_LT(static_cast<double>(MaxChunkIndexBytes(size)), static_cast<double>(size) * 0.002);
  }
  EXPECT_EQ(MaxChunkIndexBytes(0), kChunkIndexHeaderSize + kChunkIndexTrailerSize);
  EXPECT_EQ(MaxChunkIndexBytes(uint64_t{1} << 62),
            kChunkIndexHeaderSize + kMaxChunkIndexChunks * kChunkIndexEntrySize + kChunkIndexTrailerSize);
}

TEST(ChunkIndex, HostileIndexes) {
  const std::string data = RandomBytes(2 << 20, 9);
  const uint64_t size = data.size();
  const std::string good = published(data);
  const size_t n = IndexOf(data).count();
  const size_t entries = kChunkIndexHeaderSize;
  const size_t last = entries + (n - 1) * kChunkIndexEntrySize;
  std::string swapped = good;  // two chunks' lengths traded: the sum holds
  std::memcpy(swapped.data() + entries, good.data() + entries + 20, 4);
  std::memcpy(swapped.data() + entries + 20, good.data() + entries, 4);
  swapped = resealed(swapped);
  std::string flipped = good;
  flipped[entries + 4] ^= 1;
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
         b.replace(4, 2, "\n");
         return b;
       }(),
       size, "not a chunk index"},
      {"version 2", patched(good, 8, 2, 4), size, "format version 2 is not known"},
      {"other sizes", patched(good, 16, 32768, 4), size, "chunk sizes 16384/32768/262144 are not"},
      {"other file size", good, size + 1, "a file of 2097152 bytes, not 2097153"},
      {"a billion chunks", patched(good, 32, 1000000000, 8), size, "1000000000 chunks, more than a file"},
      {"2^64-1 chunks", patched(good, 32, ~uint64_t{0}, 8), size, "more than a file"},
      {"too few chunks for the size", patched(good, 32, 1, 8), size, "1 chunks cannot hold 2097152 bytes"},
      {"chunk over the maximum", patched(good, entries, kChunkParams.max + 1, 4), size, "chunk 1 is 262145 bytes"},
      {"chunk of 4 GiB", patched(good, entries, 0xffffffff, 4), size, "outside the sizes"},
      {"chunk under the minimum", patched(good, entries, 100, 4), size,
       "chunk 1 is 100 bytes, outside the sizes 16384"},
      {"empty last chunk", patched(good, last, 0, 4), size, "chunk"},
      {"lengths add up to less", patched(good, last, 1, 4), size, "its chunks hold"},
      {"lengths add up to more", patched(good, entries, kChunkParams.max, 4), size, "its chunks hold"},
      {"lengths traded", swapped, size, ""},
      {"damaged hash", flipped, size, "damaged"},
      {"another file's",
       [&] {
         std::string b = good;
         b[40] = 0;
         return resealed(b);
       }(),
       size, "belongs to another file"},
      {"cut in the header", good.substr(0, 50), size, "cut short after 50 bytes"},
      {"cut in a chunk", good.substr(0, entries + 30), size, "cut short after 102 of"},
      {"cut in the checksum", good.substr(0, good.size() - 1), size, "cut short"},
      {"one byte more", good + "x", size, "goes on past"},
      {"endless", good + std::string(1 << 20, 'x'), size, "goes on past"},
      {"the same index twice", good + good, size, "goes on past"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkIndex out;
    support::Error e = parseAllWays(c.bytes, c.size, &out);
    if (!*c.why) {
      EXPECT_FALSE(e);  // well formed; the chunk hashes will not match the file
      continue;
    }
    ASSERT_TRUE(e);
    EXPECT_TRUE(e.Is(ErrBadChunkIndex));
    EXPECT_NE(e.message().find(c.why), std::string::npos) << e.message();
    EXPECT_EQ(e.message().rfind("chunk index: ", 0), 0u);
  }
}

// A parser that failed stays failed, and one that finished hands out nothing more.
TEST(ChunkIndex, ParserAfterTheEnd) {
  std::string good = published(RandomBytes(1 << 20, 10));
  ChunkIndexParser bad(1 << 20, "");
  EXPECT_TRUE(bad.Feed("<html>" + std::string(100, 'x')));
  EXPECT_TRUE(bad.Feed(good));
  ChunkIndex out;
  EXPECT_TRUE(bad.Finish(&out));
  ChunkIndexParser ok(1 << 20, "");
  ASSERT_FALSE(ok.Feed(good));
  ASSERT_FALSE(ok.Finish(&out));
  EXPECT_EQ(out.fileSize, uint64_t{1} << 20);
  EXPECT_TRUE(ok.Finish(&out));
}

TEST(ChunkIndex, Name) {
  EXPECT_EQ(ChunkIndexName(kShaHex), kShaHex + ".idx");
  EXPECT_EQ(std::string(kChunkIndexDir), "downloads/chunks/");
}

}  // namespace
}  // namespace update
