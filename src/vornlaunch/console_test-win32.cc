/*
 * Swaps the process's standard error handle for a file, a null and an invalid value in turn, and
 * checks which of them needsConsoleHandle wants replaced.
 */
#include <gtest/gtest.h>

#include "support/test_util.h"
#include "support/win32.h"
#include "vornlaunch/console-win32.h"

namespace vornlaunch {
namespace {

// A standard handle the caller redirected to a file stays where it is.
TEST(ConsoleWin32, RedirectedHandlesAreKept) {
  support::TempDir dir;
  HANDLE file = CreateFileW(support::Widen(dir.Path("out.txt")).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, file);
  EXPECT_FALSE(needsConsoleHandle(STD_ERROR_HANDLE));
  SetStdHandle(STD_ERROR_HANDLE, nullptr);
  EXPECT_TRUE(needsConsoleHandle(STD_ERROR_HANDLE));
  SetStdHandle(STD_ERROR_HANDLE, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(needsConsoleHandle(STD_ERROR_HANDLE));
  // The handle is process-wide, so it is restored before the file closes. The checks above are
  // EXPECTs, which carry on after a failure and still reach this.
  SetStdHandle(STD_ERROR_HANDLE, saved);
  CloseHandle(file);
}

}  // namespace
}  // namespace vornlaunch
