#include <windows.h>

#include <gtest/gtest.h>

#include "support/fs.h"
#include "support/fs_internal.h"
#include "support/test_util.h"

namespace support::internal {
namespace {

// A temporary file is deleted only when its writer is proven gone: a live
// process of another user, which OpenProcess refuses with "access denied",
// keeps its file.
TEST(FsWin32, DeadWriterRule) {
  struct Case {
    const char* name;
    processQuery q;
    bool gone;
  } cases[] = {
      {"running", {true, true, 0}, false},
      {"ended, handle still held", {true, false, 0}, true},
      {"another user's process", {false, false, ERROR_ACCESS_DENIED}, false},
      {"no such process", {false, false, ERROR_INVALID_PARAMETER}, true},
      {"any other refusal", {false, false, ERROR_NOT_ENOUGH_MEMORY}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(writerGone(c.q), c.gone);
  }
  // What the system says of a live process and of an id no process has.
  processQuery self = queryProcess(GetCurrentProcessId());
  EXPECT_TRUE(self.opened && self.running);
  processQuery none = queryProcess(0xFFFFFFF0u);
  EXPECT_FALSE(none.opened);
  EXPECT_EQ(none.error, static_cast<unsigned long>(ERROR_INVALID_PARAMETER));
}

}  // namespace
}  // namespace support::internal
