// The chunk index of a published file: its chunks in file order, each with
// its length and content hash, so that a launcher holding an older version
// can tell which bytes it already has. Published beside the client folder,
// at "downloads/chunks/<SHA-256 of the file>.idx", so an index never changes
// once published and a CDN may cache it forever.
//
// Format version 1, all integers little-endian:
//
//   offset  size  field
//        0     8  magic "\x89VCX\r\n\x1a\n" (a text transfer or an HTML page breaks it)
//        8     4  version, 1
//       12     4  minimum chunk size    } the cut rule's sizes; a launcher takes only
//       16     4  average chunk size    } the sizes it chunks with itself
//       20     4  maximum chunk size    }
//       24     8  file size in bytes
//       32     8  number of chunks, N
//       40    32  SHA-256 of the file
//       72  N*20  per chunk: length (4), XXH3-128 of its bytes (16, high half
//                 first, each half big-endian: xxHash's canonical form)
//  72+N*20     8  XXH3-64 of every byte before it
//
// Every chunk but the last is at least the minimum size, none is over the
// maximum, and the lengths add up to the file size, so N is at most
// size / minimum + 1 and an index is at most 0.13 % of its file at the
// published sizes (about 0.03 % on average).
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

// Files of at least this size get a chunk index: below it, an index and the
// old file's read cost more than the whole file's transfer saves.
inline constexpr uint64_t kChunkIndexMinFileSize = 1 << 20;
// The folder of the indexes below the site address, beside "downloads/client/".
inline constexpr std::string_view kChunkIndexDir = "downloads/chunks/";
inline constexpr uint32_t kChunkIndexVersion = 1;
inline constexpr size_t kChunkIndexHeaderSize = 72;
inline constexpr size_t kChunkIndexEntrySize = 20;
inline constexpr size_t kChunkIndexTrailerSize = 8;
// The most chunks an index may list (20 MiB of index, a file of 16 GiB and
// more): memory stays bounded whatever size a manifest lists. Larger files
// are downloaded whole.
inline constexpr uint64_t kMaxChunkIndexChunks = uint64_t{1} << 20;

// The cause of every error about an index's bytes: the chunked path then
// gives way to a whole-file download.
extern const support::Error ErrBadChunkIndex;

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

// The index's file name for a file of this SHA-256 (64 lower-case hex digits).
std::string ChunkIndexName(std::string_view sha256Hex);

// The largest index a file of `fileSize` bytes can have with `params`: a
// download of an index stops at this many bytes.
uint64_t MaxChunkIndexBytes(uint64_t fileSize, const ChunkParams& params = kChunkParams);

std::string EncodeChunkIndex(const ChunkIndex& index);

// Reads an index from pieces of any size, as an HTTP body arrives, holding
// nothing but the chunks it has read. Every check is made as soon as the
// bytes for it are there: a header that does not fit `fileSize`, `sha256Hex`
// or `params` fails before the chunks are read, and a byte past the end fails
// at once, so an endless or oversized body costs nothing.
class ChunkIndexParser {
 public:
  // `sha256Hex` empty: the file's SHA-256 is not checked.
  ChunkIndexParser(uint64_t fileSize, std::string sha256Hex, const ChunkParams& params = kChunkParams);
  ~ChunkIndexParser();
  ChunkIndexParser(const ChunkIndexParser&) = delete;
  ChunkIndexParser& operator=(const ChunkIndexParser&) = delete;

  // After an error every later call returns it again.
  support::Error Feed(std::string_view bytes);
  // The index, once every byte arrived and checked out.
  support::Error Finish(ChunkIndex* out);

 private:
  support::Error fail(const std::string& why);
  support::Error header(const uint8_t* p);
  support::Error entry(const uint8_t* p);

  uint64_t fileSize_;
  std::string sha256Hex_;
  ChunkParams params_;
  ChunkIndex index_;
  uint64_t count_ = 0;
  uint64_t sum_ = 0;
  uint64_t read_ = 0;  // bytes taken so far
  std::string pending_;
  support::Error error_;
  struct HashState;
  std::unique_ptr<HashState> state_;
  uint64_t trailer_ = 0;
};

// The whole-buffer form of ChunkIndexParser.
support::Error ParseChunkIndex(std::string_view data, uint64_t fileSize, std::string_view sha256Hex, ChunkIndex* out,
                               const ChunkParams& params = kChunkParams);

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
