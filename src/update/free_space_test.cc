/*
 * Checks the MB rounding against a table, the byte count against partial files in a temporary
 * folder, and the space check against the real volume. Free space differs between machines, so
 * that last test asks for zero bytes and for the largest uint64_t, whose outcomes do not depend on
 * it.
 */
#include "update/free_space.h"

#include <gtest/gtest.h>

#include "support/fs.h"
#include "support/test_util.h"

namespace update {
namespace {

TEST(FreeSpace, FormatsBytesForPeople) {
  struct Case {
    uint64_t n;
    bool up;
    const char* want;
  } cases[] = {
      {0, false, "0.0 MB"},
      {99999, false, "0.0 MB"},
      // A need never looks smaller than it is, free space never larger.
      {99999, true, "0.1 MB"},
      {1000000, true, "1.0 MB"},
      {1000001, true, "1.1 MB"},
      {9999999, false, "9.9 MB"},
      {9900001, true, "10 MB"},
      {815000000, false, "815 MB"},
      {815000001, true, "816 MB"},
      {~uint64_t{0}, false, "18446744073709 MB"},
      {~uint64_t{0}, true, "18446744073710 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(formatBytes(c.n, c.up), c.want);
  }
}

TEST(FreeSpace, CountsWhatPartialFilesDoNotHoldYet) {
  support::TempDir dir;
  std::string half = support::JoinPath(dir.path(), "half.part");
  std::string over = support::JoinPath(dir.path(), "over.part");
  ASSERT_FALSE(support::WriteFileAtomic(half, std::string(600, 'h')));
  ASSERT_FALSE(support::WriteFileAtomic(over, std::string(5000, 'o')));
  std::vector<plannedWrite> files = {
      {1000, half},                                        // 400 more
      {2000, support::JoinPath(dir.path(), "none.part")},  // all of it
      {100, over},                                         // a larger partial file adds nothing
      {-5, support::JoinPath(dir.path(), "odd.part")},
  };
  // 400 + 2000 + 0 + 0: the missing partial file holds nothing, and the listed size of -5 counts
  // as zero.
  EXPECT_EQ(bytesToWrite(files), 2400u);
  EXPECT_EQ(bytesToWrite({}), 0u);
  // One the run knows to be absent is not looked at: all of it counts.
  EXPECT_EQ(bytesToWrite({{1000, half, true}}), 1000u);
}

TEST(FreeSpace, AWriteThatFitsPasses) {
  support::TempDir dir;
  uint64_t free = 0;
  ASSERT_FALSE(support::FreeSpace(dir.path(), &free));
  EXPECT_GT(free, 0u);
  EXPECT_FALSE(checkFreeSpace(dir.path(), 0));
  support::Error e = checkFreeSpace(dir.path(), ~uint64_t{0});
  ASSERT_TRUE(e);
  // rfind from position 0 can match only at the start, so this compares a prefix and leaves out
  // the free figure, which varies by machine.
  EXPECT_EQ(e.message().rfind("not enough free space on " + dir.path() + ": the update needs 18446744073710 MB, ", 0),
            0u)
      << e.message();
  // A folder that does not exist gives an error here, the case in which checkFreeSpace lets the
  // run pass.
  EXPECT_TRUE(support::FreeSpace(support::JoinPath(dir.path(), "missing"), &free));
}

}  // namespace
}  // namespace update
