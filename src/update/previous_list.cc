/*
 * Compares manifest entries with each other and with files on disk. Paths are matched through
 * support::FileKey, so two spellings of one file compare equal. For a file on disk,
 * holdsListedBytes checks the size first, has feedPart stream the content through a PartWriter,
 * and leaves the verdict to partIsListed.
 */
#include "update/previous_list.h"

#include <memory>
#include <set>

#include "update/file_hash.h"
#include "update/own_files.h"
#include "update/partial_file.h"

namespace update {

std::vector<ManifestEntry> unlistedNow(const std::vector<ManifestEntry>& previous,
                                       const std::vector<ManifestEntry>& current) {
  std::set<std::string> listed;
  for (const ManifestEntry& e : current) listed.insert(support::FileKey(e.Path));
  std::vector<ManifestEntry> out;
  std::set<std::string> seen;
  for (const ManifestEntry& e : previous) {
    std::string key = support::FileKey(e.Path);
    // The first entry of a repeated key wins; a later one is dropped even if its digest differs.
    if (!listed.count(key) && seen.insert(key).second) out.push_back(e);
  }
  return out;
}

bool sameListedBytes(const ManifestEntry& a, const ManifestEntry& b) {
  if (a.Size != b.Size || a.Hash != b.Hash) return false;
  // An empty SHA-256 matches any other, so equality does not carry over: entries with different
  // SHA-256 values can both match a third that lists none.
  return a.Sha256.empty() || b.Sha256.empty() || a.Sha256 == b.Sha256;
}

bool isCacheFile(std::string_view path) {
  std::string key = support::FileKey(path);
  for (const char* name : kCacheFileNames) {
    if (key == support::FileKey(name)) return true;
  }
  return false;
}

std::vector<support::FileID> listedFiles(const std::string& clientDir, const std::vector<ManifestEntry>& entries) {
  std::vector<support::FileID> ids;
  for (const ManifestEntry& e : entries) {
    support::FileID id;
    // Paths without an identity are left out, so positions in the result need not match those in
    // `entries`.
    if (!support::FileIdentity(support::JoinPath(clientDir, e.Path), &id)) ids.push_back(id);
  }
  return ids;
}

support::Error feedPart(const support::Context& ctx, support::File* in, PartWriter* part, bool write) {
  std::unique_ptr<char[]> buf(new char[kHashChunk]);
  for (;;) {
    if (support::Error e = ctx.Err()) return e;
    size_t got = 0;
    if (support::Error e = in->Read(buf.get(), kHashChunk, &got)) return e;
    if (got == 0) return support::Error();
    std::string_view bytes(buf.get(), got);
    if (!write) {
      part->Take(bytes);
    } else if (support::Error e = part->Write(bytes)) {
      return e;
    }
  }
}

bool partIsListed(PartWriter* part, const ManifestEntry& e) {
  bool other = false;
  return !checkListed(e.Path, part, e.Size, e.Hash, e.Sha256, &other);
}

support::Error holdsListedBytes(const support::Context& ctx, const std::string& path, const ManifestEntry& e,
                                bool* holds) {
  *holds = false;
  support::File f;
  if (support::File::OpenRead(path, &f)) return support::Error();
  // The sign is tested before the cast, which would turn -1 into a huge unsigned size.
  uint64_t size = 0;
  // A file of another size cannot hold them: not a byte needs reading.
  if (f.Size(&size) || e.Size < 0 || size != static_cast<uint64_t>(e.Size)) return support::Error();
  PartWriter hashed(&f);
  support::Error err = feedPart(ctx, &f, &hashed, false);
  // Only an ended context is an error to the caller. Any other read failure leaves `holds` false,
  // so removeUnlisted skips that file and goes on.
  if (err && ctx.Done()) return err;
  *holds = !err && partIsListed(&hashed, e);
  return support::Error();
}

}  // namespace update
