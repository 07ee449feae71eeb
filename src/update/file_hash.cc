#include "update/file_hash.h"

#include <algorithm>
#include <memory>

#include "support/format.h"
#include "support/sha256.h"
#include "xxhash.h"

namespace update {

namespace {

// XXH64 of the rest of `f` as 16 lower-case hex digits ("" when a read
// fails), looking at `ctx` between blocks: a listed file may be far larger
// than a run has time for.
support::Error hashOpen(const support::Context& ctx, support::File* f, std::string* digest) {
  digest->clear();
  std::unique_ptr<char[]> buf(new char[kHashChunk]);
  XXH64_state_t state;
  XXH64_reset(&state, 0);
  for (;;) {
    if (support::Error e = ctx.Err()) return e;
    size_t got = 0;
    if (f->Read(buf.get(), kHashChunk, &got)) return support::Error();
    if (got == 0) break;
    XXH64_update(&state, buf.get(), got);
  }
  *digest = support::Sprintf("%016x", static_cast<uint64_t>(XXH64_digest(&state)));
  return support::Error();
}

}  // namespace

std::string hashFileXX(const std::string& path) {
  support::File f;
  std::string digest;
  if (!support::File::OpenRead(path, &f)) hashOpen(support::Context::Background(), &f, &digest);
  return digest;
}

support::Error checkLocalFile(const support::Context& ctx, const std::string& path,
                              const std::vector<support::FileID>& ownFiles, bool* own, std::string* digest,
                              bool* missing) {
  *own = false;
  digest->clear();
  if (missing) *missing = false;
  if (support::Error e = ctx.Err()) return e;
  support::File f;
  if (support::Error e = support::File::OpenRead(path, &f)) {
    if (missing) *missing = e.Is(support::ErrNotExist);
    return support::Error();
  }
  // Windows opens a file by its short name too ("System/DEFA~OUP.TMP" is the
  // hand-off file): only what the path reaches tells.
  support::FileID id;
  if (!f.Identity(&id) && std::find(ownFiles.begin(), ownFiles.end(), id) != ownFiles.end()) {
    *own = true;
    return support::Error();
  }
  return hashOpen(ctx, &f, digest);
}

bool hashFileStrong(const std::string& path, std::string* xxh64, std::string* sha256) {
  xxh64->clear();
  sha256->clear();
  support::File f;
  if (support::File::OpenRead(path, &f)) return false;
  std::unique_ptr<char[]> buf(new char[kHashChunk]);
  XXH64_state_t state;
  XXH64_reset(&state, 0);
  support::Sha256 strong;
  for (;;) {
    size_t got = 0;
    if (f.Read(buf.get(), kHashChunk, &got)) return false;
    if (got == 0) break;
    XXH64_update(&state, buf.get(), got);
    strong.Update(std::string_view(buf.get(), got));
  }
  if (strong.Finish(sha256)) return false;
  *xxh64 = support::Sprintf("%016x", static_cast<uint64_t>(XXH64_digest(&state)));
  return true;
}

}  // namespace update
