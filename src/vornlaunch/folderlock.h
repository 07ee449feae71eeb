// One launcher at a time in a client folder: a lock file among the client
// files with two locks, one for the run that updates the folder and one for
// the window open on it. The system drops both when their launcher ends,
// killed or not, so a crash never blocks the next start.
#ifndef VORNLAUNCH_FOLDERLOCK_H_
#define VORNLAUNCH_FOLDERLOCK_H_

#include "support/error.h"
#include "support/filelock.h"
#include "update/manifest.h"
#include "vornlaunch/config.h"

namespace vornlaunch {

using update::kFolderLockName;
// The lock file's slots.
inline constexpr int kUpdateSlot = 0;
inline constexpr int kWindowSlot = 1;

// Wrapped by "another launcher is updating DIR".
extern const support::Error ErrFolderBusy;

// Takes `slot` of the client folder's lock file. *taken: another launcher
// holds it. A folder where no lock file can be made (missing, read-only) is
// not locked: then nothing is held and the run goes on as it always did.
void lockClientFolder(const Config& cfg, int slot, support::FileLock* lock, bool* taken);

// Takes the client folder for an update run; a wrapped ErrFolderBusy while
// another launcher updates it.
support::Error claimClientFolder(const Config& cfg, support::FileLock* lock);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_FOLDERLOCK_H_
