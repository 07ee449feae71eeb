#include "vornlaunch/folderlock.h"

#include <gtest/gtest.h>

#include "support/fs.h"
#include "support/test_util.h"

namespace vornlaunch {
namespace {

Config inFolder(const std::string& dir) {
  Config cfg;
  cfg.ClientDir = dir;
  return cfg;
}

TEST(FolderLock, OneUpdateAtATimeBesideTheWindow) {
  support::TempDir dir;
  const Config cfg = inFolder(dir.path());
  support::FileLock first;
  ASSERT_FALSE(claimClientFolder(cfg, &first));
  EXPECT_TRUE(first.held());
  EXPECT_FALSE(support::StatPath(dir.Path(kFolderLockName)));

  // A second update of the folder is refused with the folder's name.
  support::FileLock second;
  support::Error busy = claimClientFolder(cfg, &second);
  EXPECT_TRUE(busy.Is(ErrFolderBusy));
  EXPECT_EQ(busy.message(), "another launcher is updating " + dir.path());
  EXPECT_FALSE(second.held());

  // The window's lock is another one.
  support::FileLock window;
  bool taken = true;
  lockClientFolder(cfg, kWindowSlot, &window, &taken);
  EXPECT_FALSE(taken);
  EXPECT_TRUE(window.held());

  first.Release();
  EXPECT_FALSE(claimClientFolder(cfg, &second));
  EXPECT_TRUE(second.held());
}

// No lock file can be made there: the run goes on unlocked, as before.
TEST(FolderLock, FolderWithoutALockFile) {
  support::TempDir dir;
  struct Case {
    const char* what;
    std::string folder;
  } cases[] = {{"missing folder", dir.Path("gone")}, {"lock file name taken by a folder", dir.path()}};
  ASSERT_FALSE(support::MakeDirs(dir.Path(kFolderLockName)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    support::FileLock lock;
    EXPECT_FALSE(claimClientFolder(inFolder(c.folder), &lock));
    EXPECT_FALSE(lock.held());
  }
}

}  // namespace
}  // namespace vornlaunch
