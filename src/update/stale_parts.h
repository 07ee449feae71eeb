// The sweep after a run that found every listed file current: partial
// downloads no try will go on from. Only what reads as the updater's own goes.
#ifndef UPDATE_STALE_PARTS_H_
#define UPDATE_STALE_PARTS_H_

#include <string>
#include <vector>

#include "update/manifest.h"

namespace update {

// Removes the partial downloads of client files in `clientDir`, which only
// a label that reads as one proves to be the updater's own, and what earlier
// versions left beside the files (never a file of `entries`).
void removeStaleParts(const std::string& clientDir, const std::vector<ManifestEntry>& entries);

}  // namespace update

#endif  // UPDATE_STALE_PARTS_H_
