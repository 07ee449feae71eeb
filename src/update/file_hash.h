// The digests of files on disk: the check of a listed file before a run
// fetches anything, the launcher's own program and the publisher's files.
#ifndef UPDATE_FILE_HASH_H_
#define UPDATE_FILE_HASH_H_

#include <cstddef>
#include <string>
#include <vector>

#include "support/context.h"
#include "support/error.h"
#include "support/fs.h"

namespace update {

// Large reads keep hashing at the speed of the disk or the page cache.
inline constexpr size_t kHashChunk = 512 * 1024;

// XXH64 (seed 0) of a file as 16 lower-case hex digits; "" when it cannot be read whole.
std::string hashFileXX(const std::string& path);
// XXH64 and SHA-256 of a file in one pass, as a manifest lists them; false
// when it cannot be read whole.
bool hashFileStrong(const std::string& path, std::string* xxh64, std::string* sha256);

// The check of one listed file: `own` when its path reaches one of the
// launcher's own files `ownFiles`, otherwise its `digest` ("" when it cannot
// be read whole, and then `missing` when no file is there). Hashing looks at
// `ctx` between blocks: its error once it ended.
support::Error checkLocalFile(const support::Context& ctx, const std::string& path,
                              const std::vector<support::FileID>& ownFiles, bool* own, std::string* digest,
                              bool* missing = nullptr);

}  // namespace update

#endif  // UPDATE_FILE_HASH_H_
