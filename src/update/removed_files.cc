// Files a publish dropped from the list. They go only after a run against the
// site's own list completed, and only where nothing but the updater could
// have put them there: the last verified list named them, the new one names
// them under no spelling, and their bytes are still the ones listed then.
#include <algorithm>
#include <string>
#include <vector>

#include "support/format.h"
#include "support/fs.h"
#include "update/client_files.h"
#include "update/own_files.h"
#include "update/patcher.h"
#include "update/previous_list.h"

namespace update {

support::Error Patcher::removeUnlisted(const support::Context& ctx, const std::vector<ManifestEntry>& previous,
                                       const std::vector<ManifestEntry>& entries, int* removed) {
  *removed = 0;
  // A list that names no file at all is far likelier a botched publish than
  // a client that has none: it removes nothing.
  if (entries.empty()) return support::Error();
  std::vector<ManifestEntry> gone;
  for (ManifestEntry& e : unlistedNow(previous, entries)) {
    if (!isSkipped(e.Path) && !isCacheFile(e.Path)) gone.push_back(std::move(e));
  }
  if (gone.empty()) return support::Error();
  const std::vector<support::FileID> reached = listedFiles(ClientDir, entries);
  // The own files the check found, and those made since (the log's earlier
  // file, the record of the list): a file the launcher made meanwhile is no
  // less its own.
  std::vector<support::FileID> own = findOwnFiles(ClientDir);
  own.insert(own.end(), own_.begin(), own_.end());
  for (const ManifestEntry& e : gone) {
    const std::string path = localPath(e);
    support::FileID id;
    if (support::FileIdentity(path, &id)) continue;  // gone already
    // Another name of a listed file, or of the launcher's own, is that file.
    if (std::find(reached.begin(), reached.end(), id) != reached.end()) continue;
    if (isOwnFile(own, id)) continue;
    bool holds = false;
    if (support::Error err = holdsListedBytes(ctx, path, e, &holds)) return err;
    if (!holds) continue;
    if (support::Error err = removeClientFile(path)) {
      notice(support::Sprintf("Could not remove %s, which is no longer published: %v", e.Path, err));
      continue;
    }
    notice(support::Sprintf("Removed %s: no longer published", e.Path));
    ++*removed;
  }
  return support::Error();
}

}  // namespace update
