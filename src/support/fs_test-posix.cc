#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fs.h"
#include "support/test_util.h"

namespace support {
namespace {

// A writer that exists is alive even when signals to it are refused (another
// user's process): only "no such process" lets its temporary file go.
TEST(FsPosix, LiveWritersOfOtherUsersKeepTheirFiles) {
  TempDir dir;
  const std::string live = "a.ini." + std::to_string(getppid()) + "-0.tmp";
  dir.Write("a.ini.1-0.tmp", "init's");  // pid 1 always exists; unless we are root, kill() says EPERM
  dir.Write(live, "parent's");
  ASSERT_FALSE(WriteFileAtomic(dir.Path("a.ini"), "new"));
  EXPECT_EQ(dir.Read("a.ini.1-0.tmp"), "init's");
  EXPECT_EQ(dir.Read(live), "parent's");
}

}  // namespace
}  // namespace support
