/*
 * Cuts large listed files into chunks and encodes the result as a pair of files, a head and a
 * table, named after the file's SHA-256. MakeChunkIndexes walks the manifest entries, lets
 * indexFile read and verify each large file, and hands the encoded pair to a callback.
 * WriteChunkIndexes is the same walk with a callback that stores the pairs in a folder. The
 * entries must describe the folder as it is now, since a file that no longer matches its entry
 * stops the run.
 */
#include "chunks.h"

#include <array>
#include <filesystem>
#include <memory>

#include "support/format.h"
#include "support/fs.h"
#include "support/sha256.h"
#include "update/chunk_index.h"
#include "update/chunker.h"
#include "xxhash.h"

namespace publish {
namespace {

// The 32 bytes of a SHA-256 in its text form; false when `hex` is not one.
bool sha256Bytes(std::string_view hex, std::array<uint8_t, support::kSha256Size>* out) {
  // Has to come first: nibble is right only for 0-9 and a-f, and the loop reads 64 characters. The
  // pair "a3" becomes 10 << 4 | 3, which is 163.
  if (!support::IsSha256Hex(hex)) return false;
  auto nibble = [](char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  for (size_t i = 0; i < out->size(); ++i)
    (*out)[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return true;
}

// Chunks the file of `entry` in `dir`. Its SHA-256 is the one the manifest
// pass computed (what launchers look the index up by); this pass runs only
// XXH64 beside the chunker, to see that the file is still the listed one.
bool indexFile(const std::string& dir, const update::ManifestEntry& entry, update::ChunkIndex* out,
               std::string* error) {
  const std::string path = support::JoinPath(dir, entry.Path);
  std::array<uint8_t, support::kSha256Size> digest;
  if (!sha256Bytes(entry.Sha256, &digest)) {
    *error = path + ": listed without a SHA-256";
    return false;
  }
  support::File f;
  if (support::Error e = support::File::OpenRead(path, &f)) {
    *error = e.message();
    return false;
  }
  XXH64_state_t xxh;
  XXH64_reset(&xxh, 0);
  update::ChunkIndexBuilder builder(update::kChunkParams);
  // The chunker reports chunks through this callback, which holds builder by reference, so builder
  // is declared first and outlives it.
  update::Chunker chunker(update::kChunkParams, [&](const update::Chunk& c) { builder.Add(c); });
  constexpr size_t kBuf = 1 << 20;
  std::unique_ptr<char[]> buf(new char[kBuf]);
  for (;;) {
    size_t got = 0;
    if (support::Error e = f.Read(buf.get(), kBuf, &got)) {
      *error = e.message();
      return false;
    }
    if (got == 0) break;
    // Hash and chunker are fed the same buffer, so the digest vouches for the very bytes that were
    // cut.
    XXH64_update(&xxh, buf.get(), got);
    chunker.Update(buf.get(), got);
  }
  // Before builder.Finish, so that a last chunk still open at the end of the file can reach the
  // builder.
  chunker.Finish();
  *out = builder.Finish(digest);
  const uint64_t listedSize = static_cast<uint64_t>(entry.Size);
  if (out->fileSize != listedSize) {
    *error = support::Sprintf("%s changed while the manifest was made (%d bytes, listed %d); run again", path,
                              out->fileSize, listedSize);
    return false;
  }
  // Catches an edit that left the length unchanged, which the size test above lets through.
  if (support::Sprintf("%016x", static_cast<uint64_t>(XXH64_digest(&xxh))) != entry.Hash) {
    *error = support::Sprintf("%s changed while the manifest was made; run again", path);
    return false;
  }
  return true;
}

}  // namespace

// The result is a "chunks" folder beside `dir`, not inside it: "/srv/client" gives "/srv/chunks".
// The folder is not created here.
std::string DefaultChunksDir(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path root = fs::canonical(fs::u8path(dir), ec);
  // canonical fails for a path that does not exist, so the path is then made absolute and tidied
  // without needing the folder.
  if (ec) root = fs::absolute(fs::u8path(dir), ec).lexically_normal();
  // A trailing slash leaves an empty last part, and the parent of "/srv/client/" would be the
  // folder itself. Dropping that part first keeps the result beside it.
  if (!root.has_filename()) root = root.parent_path();
  std::u8string u = (root.parent_path() / "chunks").u8string();
  return std::string(u.begin(), u.end());
}

bool MakeChunkIndexes(const std::string& dir, const std::vector<update::ManifestEntry>& entries,
                      const std::function<bool(const ChunkIndexFiles&)>& emit, std::string* error,
                      const std::function<void(const std::string&)>& note) {
  for (const update::ManifestEntry& e : entries) {
    // A negative size is ruled out before the cast, which would make it look enormous.
    if (e.Size < 0 || static_cast<uint64_t>(e.Size) < update::kChunkIndexMinFileSize) continue;
    update::ChunkIndex index;
    if (!indexFile(dir, e, &index, error)) return false;
    ChunkIndexFiles files;
    if (!update::EncodeChunkIndex(index, &files.head, &files.table)) {
      // Not an error: the file stays listed without an index and the walk goes on.
      if (note) note(e.Path + ": no chunk index: the file cuts into too many small chunks (it is downloaded whole)");
      continue;
    }
    std::string sha = support::Sha256Text(index.sha256.data());
    files.path = e.Path;
    files.headName = update::ChunkIndexName(sha);
    files.tableName = update::ChunkTableName(sha);
    files.chunks = static_cast<int>(index.count());
    // The callback must fill `error` itself before it returns false, as nothing is added here.
    if (!emit(files)) return false;
  }
  return true;
}

bool WriteChunkIndexes(const std::string& dir, const std::vector<update::ManifestEntry>& entries,
                       const std::string& chunksDir, ChunkIndexCount* count, std::string* error,
                       const std::function<void(const std::string&)>& note) {
  *count = ChunkIndexCount();
  bool made = false;
  auto write = [&](const ChunkIndexFiles& f) {
    // The table first: a head is what makes launchers look for it.
    bool kept = true;
    // A pair may be half there, say a table without its head after an interrupted run. Then just
    // the head is written, and the pair counts as written, not kept.
    for (auto [name, bytes] : {std::pair{f.tableName, &f.table}, {f.headName, &f.head}}) {
      std::string path = support::JoinPath(chunksDir, name);
      std::string there;
      // An empty error means the file was read. A failed read is taken as "not there yet" and
      // leads to the write below.
      if (!support::ReadFile(path, &there)) {
        if (there != *bytes) {
          *error = path +
                   " is already there with other bytes: a published index never changes (remove it only "
                   "if no site has served it)";
          return false;
        }
        continue;
      }
      kept = false;
      // The folder is made at the first write, so a run with nothing to add does not create an
      // empty one.
      if (!made) {
        if (support::Error err = support::MakeDirs(chunksDir)) {
          *error = err.message();
          return false;
        }
        made = true;
      }
      if (support::Error err = support::WriteFileAtomic(path, *bytes)) {
        *error = err.message();
        return false;
      }
    }
    if (kept) {
      ++count->kept;
      return true;
    }
    ++count->written;
    if (note) {
      note(support::Sprintf("%s: chunk index %s (%d chunks, %d bytes)", f.path, f.headName, f.chunks,
                            f.head.size() + f.table.size()));
    }
    return true;
  };
  // A failure stops the walk but leaves the pairs already written; a later run finds them and
  // counts them as kept if their bytes still match.
  return MakeChunkIndexes(dir, entries, write, error, note);
}

}  // namespace publish
