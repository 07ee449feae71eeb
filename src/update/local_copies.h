// Files renamed, moved or duplicated by a publish: their bytes are on disk
// already under a name the last verified list gave them, so they are taken
// from there instead of the site.
#ifndef UPDATE_LOCAL_COPIES_H_
#define UPDATE_LOCAL_COPIES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/context.h"
#include "support/error.h"
#include "support/fs.h"
#include "update/manifest.h"
#include "update/partial_file.h"

namespace update {

// The target of the listed `entry` kept meanwhile in `part` (a name of
// partialFile), with its folder made: the run's, shared with its downloads.
using targetFn = std::function<support::Error(const ManifestEntry& entry, const std::string& part, transferTarget* t)>;

// Before the downloads: each file of `transfers` whose bytes the last
// verified list `previous` named under another name in `clientDir` is taken
// from the disk and checked like a download: copied, or moved where the
// site's list `entries` names the old file no more and no later file of the
// run needs it. Never from one of the launcher's own files `own`. Each file
// taken is told to `notice`. What is left to fetch stays in `transfers`;
// `taken` is the listed size of the rest.
support::Error takeLocalCopies(const support::Context& ctx, const std::string& clientDir,
                               const std::vector<support::FileID>& own, const std::vector<ManifestEntry>& previous,
                               const std::vector<ManifestEntry>& entries, const targetFn& targetFor,
                               const std::function<void(const std::string&)>& notice,
                               std::vector<ManifestEntry>* transfers, int64_t* taken);

}  // namespace update

#endif  // UPDATE_LOCAL_COPIES_H_
