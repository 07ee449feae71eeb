// The chunk index of a published file: its chunks in file order, each with
// its length and content hash, so that a launcher holding an older version
// can tell which bytes it already has. It is published as two files beside
// the client folder, named by the file's SHA-256, so that neither ever
// changes once published and a CDN may cache both forever:
//
//   downloads/chunks/<sha256>.idx     the head: the file's chunks in groups
//   downloads/chunks/<sha256>.chunks  the chunk table, read by byte ranges
//
// The chunks are cut into groups by the same kind of rule as the file into
// chunks (a group ends after a chunk whose hash matches a mask), so a
// launcher that chunks its old file groups it the same way, finds every
// group of the head it already has by the group's hash, and fetches only the
// rows of the chunk table for the groups it lacks: an edit costs a few
// groups' rows instead of the whole table.
//
// Format version 1, integers little-endian.
//
// The head:
//   offset  size  field
//        0     8  magic "\x89VCX\r\n\x1a\n" (a text transfer or an HTML page breaks it)
//        8     4  version, 1
//       12     4  minimum chunk size    } the cut rule's sizes; a launcher takes only
//       16     4  average chunk size    } the sizes it chunks with itself
//       20     4  maximum chunk size    }
//       24     8  file size in bytes
//       32     8  number of chunks, N
//       40     8  number of groups, G
//       48    32  SHA-256 of the file
//       80  G*24  per group, in file order: its number of chunks (4), its bytes
//                 (4), XXH3-128 of its rows of the chunk table (16, high half
//                 first, each half big-endian: xxHash's canonical form)
//  80+G*24     8  XXH3-64 of every byte before it
//
// The chunk table: N rows of 20 bytes, in file order: the chunk's length (4)
// and the XXH3-128 of its bytes (16, canonical form as above).
//
// Every chunk but the last is at least the minimum size and none is over the
// maximum; the lengths add up to the file size. A group holds kGroupMinChunks
// to kGroupMaxChunks chunks (the last one fewer). An index (head and table)
// lists at most size / (average / 2) + 1 chunks, so it stays under 0.3 % of
// its file at the published sizes (about 0.11 % on average).
#ifndef UPDATE_CHUNK_INDEX_H_
#define UPDATE_CHUNK_INDEX_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "update/chunker.h"

namespace update {

// The index stores its numbers little-endian.
inline uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Files of at least this size get a chunk index: below it, an index and the
// old file's read cost more than the whole file's transfer saves.
inline constexpr uint64_t kChunkIndexMinFileSize = 1 << 20;
// The folder of the indexes below the site address, beside "downloads/client/".
inline constexpr std::string_view kChunkIndexDir = "downloads/chunks/";
inline constexpr uint32_t kChunkIndexVersion = 1;
inline constexpr size_t kChunkIndexHeaderSize = 80;
inline constexpr size_t kChunkGroupEntrySize = 24;
inline constexpr size_t kChunkIndexTrailerSize = 8;
inline constexpr size_t kChunkRowSize = 20;
// The grouping rule: a group ends after a chunk whose hash has its low
// kGroupMaskBits bits clear, once it holds kGroupMinChunks chunks, and at
// kGroupMaxChunks chunks at the latest.
inline constexpr uint32_t kGroupMinChunks = 8;
inline constexpr int kGroupMaskBits = 5;
inline constexpr uint32_t kGroupMaxChunks = 128;
// The most chunks an index may list, whatever size a manifest lists, so that
// memory stays bounded; larger files are downloaded whole.
inline constexpr uint64_t kMaxChunkIndexChunks = uint64_t{1} << 20;

// The cause of every error about an index's bytes: the chunked path then
// gives way to a whole-file download.
extern const support::Error ErrBadChunkIndex;

// A run of consecutive chunks.
struct ChunkGroup {
  uint32_t chunks = 0;
  uint32_t bytes = 0;
  Hash128 hash;  // of the group's rows of the chunk table
  friend bool operator==(const ChunkGroup&, const ChunkGroup&) = default;
};

// What the head says.
struct ChunkIndexHead {
  ChunkParams params;
  uint64_t fileSize = 0;
  uint64_t chunks = 0;
  std::array<uint8_t, 32> sha256{};
  std::vector<ChunkGroup> groups;
  friend bool operator==(const ChunkIndexHead&, const ChunkIndexHead&) = default;
};

// Every chunk of a file.
struct ChunkIndex {
  ChunkParams params;
  uint64_t fileSize = 0;
  std::array<uint8_t, 32> sha256{};
  // One of each per chunk, in file order.
  std::vector<uint32_t> lengths;
  std::vector<Hash128> hashes;

  size_t count() const { return lengths.size(); }
  friend bool operator==(const ChunkIndex&, const ChunkIndex&) = default;
};

// The file names of the head and the table for a file of this SHA-256 (64
// lower-case hex digits).
std::string ChunkIndexName(std::string_view sha256Hex);
std::string ChunkTableName(std::string_view sha256Hex);

// The most chunks a file of `fileSize` bytes may be listed with.
uint64_t MaxChunkCount(uint64_t fileSize, const ChunkParams& params = kChunkParams);
// The largest head a file of `fileSize` bytes can have: a download of a
// head stops there.
uint64_t MaxChunkIndexHeadBytes(uint64_t fileSize, const ChunkParams& params = kChunkParams);

// One chunk's row, as the table holds it.
void AppendChunkRow(std::string* out, uint32_t length, const Hash128& hash);
// A hash in its canonical 16 bytes at `p`.
Hash128 ReadHash128(const uint8_t* p);

// Cuts a file's chunks into groups; the rows of each group's chunks are hashed.
class ChunkGrouper {
 public:
  void Add(uint32_t length, const Hash128& hash);
  // The groups so far and the last, unfinished one.
  std::vector<ChunkGroup> Finish();

 private:
  void close();
  std::vector<ChunkGroup> groups_;
  ChunkGroup open_;
  std::string rows_;
};

// The head and the table of `index`; false when the file cuts into more
// chunks than an index may list (it is then published without one).
bool EncodeChunkIndex(const ChunkIndex& index, std::string* head, std::string* table);

// Reads a head from pieces of any size, as an HTTP body arrives. Every check
// is made as soon as the bytes for it are there: a header that does not fit
// `fileSize`, `sha256Hex` or `params` fails before the groups are read, and a
// byte past the end fails at once, so an endless or oversized body costs
// nothing.
class ChunkIndexHeadParser {
 public:
  // `sha256Hex` empty: the file's SHA-256 is not checked.
  ChunkIndexHeadParser(uint64_t fileSize, std::string sha256Hex, const ChunkParams& params = kChunkParams);
  ~ChunkIndexHeadParser();
  ChunkIndexHeadParser(const ChunkIndexHeadParser&) = delete;
  ChunkIndexHeadParser& operator=(const ChunkIndexHeadParser&) = delete;

  // After an error every later call returns it again.
  support::Error Feed(std::string_view bytes);
  // The head, once every byte arrived and checked out.
  support::Error Finish(ChunkIndexHead* out);

 private:
  support::Error fail(const std::string& why);
  support::Error header(const uint8_t* p);
  support::Error group(const uint8_t* p);

  uint64_t fileSize_;
  std::string sha256Hex_;
  ChunkParams params_;
  ChunkIndexHead head_;
  uint64_t groups_ = 0;
  uint64_t chunkSum_ = 0;
  uint64_t byteSum_ = 0;
  uint64_t read_ = 0;
  std::string pending_;
  support::Error error_;
  struct HashState;
  std::unique_ptr<HashState> state_;
};

// The whole-buffer form of ChunkIndexHeadParser.
support::Error ParseChunkIndexHead(std::string_view data, uint64_t fileSize, std::string_view sha256Hex,
                                   ChunkIndexHead* out, const ChunkParams& params = kChunkParams);

// The index of a stream: chunk it with a Chunker into Add, then Finish.
class ChunkIndexBuilder {
 public:
  explicit ChunkIndexBuilder(const ChunkParams& params = kChunkParams);
  void Add(const Chunk& c);
  // `sha256` of the whole file, raw bytes.
  ChunkIndex Finish(const std::array<uint8_t, 32>& sha256);

 private:
  ChunkIndex index_;
};

}  // namespace update

#endif  // UPDATE_CHUNK_INDEX_H_
