#include "update/removed_files.h"

#include <algorithm>
#include <string>
#include <vector>

#include "support/format.h"
#include "support/fs.h"
#include "update/client_files.h"
#include "update/own_files.h"
#include "update/previous_list.h"

namespace update {

support::Error removeUnlisted(const support::Context& ctx, const std::string& clientDir,
                              const std::vector<support::FileID>& checked, const std::vector<ManifestEntry>& previous,
                              const std::vector<ManifestEntry>& entries,
                              const std::function<void(const std::string&)>& notice, int* removed) {
  *removed = 0;
  // A list that names no file at all is far likelier a botched publish than
  // a client that has none: it removes nothing.
  if (entries.empty()) return support::Error();
  std::vector<ManifestEntry> gone;
  for (ManifestEntry& e : unlistedNow(previous, entries)) {
    if (!isSkipped(e.Path) && !isCacheFile(e.Path)) gone.push_back(std::move(e));
  }
  if (gone.empty()) return support::Error();
  const std::vector<support::FileID> reached = listedFiles(clientDir, entries);
  // The own files the check found, and those made since (the log's earlier
  // file, the record of the list): a file the launcher made meanwhile is no
  // less its own.
  std::vector<support::FileID> own = findOwnFiles(clientDir);
  own.insert(own.end(), checked.begin(), checked.end());
  for (const ManifestEntry& e : gone) {
    const std::string path = support::JoinPath(clientDir, e.Path);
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
