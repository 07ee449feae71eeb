// A hand-off file the player marked read-only is not replaced behind their back.
#include <gtest/gtest.h>

#include "defaultset/handoff.h"
#include "support/test_util.h"
#include "support/win32.h"

namespace defaultset {
namespace {

TEST(WriteHandoffBlob, ReadOnlyFileIsRefused) {
  support::TempDir dir;
  dir.Write("System/DefaultSet.tmp", std::string(55, 'o'));
  std::wstring path = support::Widen(dir.Path("System/DefaultSet.tmp"));
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  // Wine keeps the mark in the Unix mode bits, which do not stop root.
  if (!checkReplaceable(support::Narrow(path))) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "this system lets us write read-only files";
  }
  edition::Handoff h;
  h.ClientDir = dir.path();
  support::Error e = writeHandoffBlob(handoffRelPath, 55, std::string(55, 'n'), h);
  EXPECT_EQ(e.message().rfind("write DefaultSet.tmp: ", 0), 0u) << e.message();
  EXPECT_EQ(dir.Read("System/DefaultSet.tmp"), std::string(55, 'o'));
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace defaultset
