// Files a publish dropped from the list. They go only after a run against the
// site's own list completed, and only where nothing but the updater could
// have put them there: the last verified list named them, the new one names
// them under no spelling, and their bytes are still the ones listed then.
#ifndef UPDATE_REMOVED_FILES_H_
#define UPDATE_REMOVED_FILES_H_

#include <functional>
#include <string>
#include <vector>

#include "support/context.h"
#include "support/error.h"
#include "support/fs.h"
#include "update/manifest.h"

namespace update {

// After a run that completed against the site's list `entries`: removes
// each file of `clientDir` that the last verified list `previous` named and
// `entries` no longer does, where its bytes are still the ones listed then,
// with one notice each. A player's own or edited file stays, and so does
// every file of the skip set and the launcher's own (those the check found,
// `checked`, and those made since).
support::Error removeUnlisted(const support::Context& ctx, const std::string& clientDir,
                              const std::vector<support::FileID>& checked, const std::vector<ManifestEntry>& previous,
                              const std::vector<ManifestEntry>& entries,
                              const std::function<void(const std::string&)>& notice, int* removed);

}  // namespace update

#endif  // UPDATE_REMOVED_FILES_H_
