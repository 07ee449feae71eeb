/*
 * Checks path cleaning, joining and the Windows test for absolute paths. One set of expectations
 * serves all platforms, as the native results are written with "/" and converted.
 */
#include "support/fs.h"

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(Path, CleanJoinAndAbsolute) {
  const bool win = kPathSeparator == '\\';
  auto P = [&](std::string s) {
    // Only expected values pass through here; inputs keep "/", so on Windows the conversion inside
    // CleanPath is tested too.
    if (win)
      for (char& c : s)
        if (c == '/') c = '\\';
    return s;
  };
  EXPECT_EQ(JoinPath("/games/vorn/bin", "../client"), P("/games/vorn/client"));
  EXPECT_EQ(CleanPath("a//b/./c/.."), P("a/b"));
  EXPECT_EQ(CleanPath(""), ".");
  EXPECT_EQ(CleanPath("../x"), P("../x"));
  EXPECT_TRUE(IsWindowsAbsPath("D:\\Games\\Client"));
  EXPECT_TRUE(IsWindowsAbsPath("\\\\server\\share"));
  EXPECT_FALSE(IsWindowsAbsPath("D:relative"));
  EXPECT_FALSE(IsWindowsAbsPath("..\\client"));
  if (win) {
    // The second ".." stops at the drive's root.
    EXPECT_EQ(CleanPath("C:\\a\\..\\..\\b"), "C:\\b");
  }
  // The "/" form is the same on every platform.
  EXPECT_EQ(CleanSlashPath(""), ".");
  EXPECT_EQ(CleanSlashPath("./a//b/"), "a/b");
  EXPECT_EQ(CleanSlashPath("a/../../b"), "../b");
  EXPECT_EQ(CleanSlashPath("/../a"), "/a");
  EXPECT_EQ(CleanSlashPath("a/.."), ".");
}

}  // namespace
}  // namespace support
