#include "vornlaunch/folderlock.h"

#include <string>

#include "support/format.h"
#include "support/fs.h"

namespace vornlaunch {

const support::Error ErrFolderBusy = support::Error::New("another launcher is updating the client folder");

void lockClientFolder(const Config& cfg, int slot, support::FileLock* lock, bool* taken) {
  *taken = false;
  lock->Release();
  std::string dir;
  if (cfg.ResolveClientDir(&dir)) return;
  // Where no lock file can be opened for writing, this launcher could not
  // write the update either: it runs unlocked and ends as it always did.
  support::FileLock::TryLock(support::JoinPath(dir, kFolderLockName), slot, lock, taken);
}

support::Error claimClientFolder(const Config& cfg, support::FileLock* lock) {
  bool taken = false;
  lockClientFolder(cfg, kUpdateSlot, lock, &taken);
  if (!taken) return support::Error();
  std::string dir;
  if (cfg.ResolveClientDir(&dir)) dir.clear();
  return support::Error::Wrap(support::Sprintf("another launcher is updating %s", dir), ErrFolderBusy);
}

}  // namespace vornlaunch
