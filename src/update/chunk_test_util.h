// Helpers for the unit tests of chunked updates (never in the launcher).
#ifndef UPDATE_CHUNK_TEST_UTIL_H_
#define UPDATE_CHUNK_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "update/chunk_index.h"
#include "update/chunker.h"

namespace update {

// `n` bytes that look random, the same for the same seed.
inline std::string RandomBytes(size_t n, uint64_t seed) {
  std::string s(n, '\0');
  uint64_t x = seed * 0x9e3779b97f4a7c15ULL + 1;
  for (size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (size_t j = 0; j < 8 && i + j < n; ++j) s[i + j] = static_cast<char>(x >> (8 * j));
  }
  return s;
}

// The chunks of `data`, fed to a Chunker in pieces of `piece` bytes.
inline std::vector<Chunk> ChunksOf(const std::string& data, const ChunkParams& params = kChunkParams,
                                   size_t piece = 1 << 20) {
  std::vector<Chunk> out;
  Chunker c(params, [&](const Chunk& k) { out.push_back(k); });
  for (size_t i = 0; i < data.size(); i += piece) c.Update(data.data() + i, std::min(piece, data.size() - i));
  c.Finish();
  return out;
}

// The index of `data` (its SHA-256 left zero).
inline ChunkIndex IndexOf(const std::string& data, const ChunkParams& params = kChunkParams) {
  ChunkIndexBuilder b(params);
  for (const Chunk& c : ChunksOf(data, params)) b.Add(c);
  return b.Finish({});
}

}  // namespace update

#endif  // UPDATE_CHUNK_TEST_UTIL_H_
