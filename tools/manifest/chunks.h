// The chunk indexes an update site publishes beside its client folder, so
// that launchers holding an older version of a large file fetch only the
// chunks that changed. vorn-manifest writes them; libcrypto gives the SHA-256
// each index is named by.
#ifndef TOOLS_MANIFEST_CHUNKS_H_
#define TOOLS_MANIFEST_CHUNKS_H_

#include <functional>
#include <string>
#include <vector>

#include "update/manifest.h"

namespace publish {

// What WriteChunkIndexes did.
struct ChunkIndexCount {
  int written = 0;
  int kept = 0;  // already there with the same bytes
};

// The folder the indexes of client folder `dir` go to by default: "chunks"
// beside it, as the site's "downloads/chunks/" is beside "downloads/client/".
std::string DefaultChunksDir(const std::string& dir);

// The two files of one file's chunk index, as published.
struct ChunkIndexFiles {
  std::string path;  // the listed file's
  std::string headName, head;
  std::string tableName, table;
  int chunks = 0;
};

// Makes the chunk index of each of `entries` (files of `dir`) of at least
// update::kChunkIndexMinFileSize bytes and gives it to `emit`, which returns
// false (with `error` set) to stop. `note` hears of a file left without one.
// vorn-manifest writes what this makes, vorn-devserver serves it.
bool MakeChunkIndexes(const std::string& dir, const std::vector<update::ManifestEntry>& entries,
                      const std::function<bool(const ChunkIndexFiles&)>& emit, std::string* error,
                      const std::function<void(const std::string&)>& note = nullptr);

// Writes the chunk index of each of `entries` (files of `dir`) of at least
// update::kChunkIndexMinFileSize bytes into `chunksDir`, named by the file's
// SHA-256. An index that is already there is kept when it has the same bytes;
// one with other bytes is an error, for a published index never changes.
// `note` hears each index written.
bool WriteChunkIndexes(const std::string& dir, const std::vector<update::ManifestEntry>& entries,
                       const std::string& chunksDir, ChunkIndexCount* count, std::string* error,
                       const std::function<void(const std::string&)>& note = nullptr);

}  // namespace publish

#endif  // TOOLS_MANIFEST_CHUNKS_H_
