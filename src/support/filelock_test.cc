#include "support/filelock.h"

#include <gtest/gtest.h>

#include "support/fs.h"
#include "support/test_util.h"

namespace support {
namespace {

// Two holders in one process stand for two processes: each FileLock is an
// open of its own.
TEST(FileLock, OneHolderPerSlotUntilReleased) {
  TempDir dir;
  const std::string path = dir.Path("a.lock");
  FileLock first;
  bool taken = true;
  ASSERT_FALSE(FileLock::TryLock(path, 0, &first, &taken));
  ASSERT_FALSE(taken);
  EXPECT_TRUE(first.held());

  struct Case {
    const char* what;
    int slot;
    bool taken;
  } cases[] = {{"the held slot", 0, true}, {"another slot", 1, false}, {"the last slot", 15, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileLock second;
    ASSERT_FALSE(FileLock::TryLock(path, c.slot, &second, &taken));
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(second.held(), !c.taken);
  }

  // The note is readable while the slot is held, by anyone.
  ASSERT_FALSE(first.WriteNote("12345\n"));
  ASSERT_FALSE(first.WriteNote("42\n"));
  std::string note;
  ASSERT_FALSE(ReadFile(path, &note));
  EXPECT_EQ(note, "42\n");

  first.Release();
  EXPECT_FALSE(first.held());
  FileLock next;
  ASSERT_FALSE(FileLock::TryLock(path, 0, &next, &taken));
  EXPECT_FALSE(taken);
  EXPECT_TRUE(next.held());
  // A destroyed holder lets go as well.
  { FileLock moved = std::move(next); }
  ASSERT_FALSE(FileLock::TryLock(path, 0, &first, &taken));
  EXPECT_FALSE(taken);
}

TEST(FileLock, Failures) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string path;
    int slot;
  } cases[] = {
      {"missing folder", dir.Path("none/a.lock"), 0},
      {"a folder in the way", dir.path(), 0},
      {"no such slot", dir.Path("a.lock"), 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileLock lock;
    bool taken = true;
    EXPECT_TRUE(FileLock::TryLock(c.path, c.slot, &lock, &taken));
    EXPECT_FALSE(taken);
    EXPECT_FALSE(lock.held());
    EXPECT_TRUE(lock.WriteNote("x"));
  }
}

}  // namespace
}  // namespace support
