// The hand-off file is replaced in one rename, never cut and rewritten in
// place: a client that has the old file open keeps reading the old bytes whole.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "defaultset/handoff.h"
#include "support/test_util.h"

namespace defaultset {
namespace {

int entries(const std::string& path) {
  int n = 0;
  DIR* d = opendir(path.c_str());
  if (!d) return -1;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

TEST(WriteHandoffBlob, ReplacesInOneStep) {
  support::TempDir dir;
  std::string old(45, 'o');
  dir.Write("System/DefaultSet.tmp", old);
  int fd = open(dir.Path("System/DefaultSet.tmp").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  edition::Handoff h;
  h.ClientDir = dir.path();
  std::string fresh(45, 'n');
  ASSERT_FALSE(writeHandoffBlob(handoffRelPath, 45, fresh, h));
  char buf[64];
  ssize_t n = pread(fd, buf, sizeof buf, 0);
  close(fd);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), old);
  EXPECT_EQ(dir.Read("System/DefaultSet.tmp"), fresh);
  // Only the file itself is left in the folder.
  EXPECT_EQ(entries(dir.Path("System")), 1);
}

TEST(WriteHandoffBlob, FailedWriteLeavesNoTemporaryFile) {
  support::TempDir dir;
  dir.Write("System/DefaultSet.tmp/keep", "x");
  edition::Handoff h;
  h.ClientDir = dir.path();
  EXPECT_TRUE(writeHandoffBlob(handoffRelPath, 45, std::string(45, 'n'), h));
  EXPECT_EQ(entries(dir.Path("System")), 1);
}

TEST(WriteHandoffBlob, ReadOnlyFileIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  support::TempDir dir;
  dir.Write("System/DefaultSet.tmp", std::string(55, 'o'));
  ASSERT_EQ(chmod(dir.Path("System/DefaultSet.tmp").c_str(), 0444), 0);
  edition::Handoff h;
  h.ClientDir = dir.path();
  support::Error e = writeHandoffBlob(handoffRelPath, 55, std::string(55, 'n'), h);
  EXPECT_EQ(e.message().rfind("write DefaultSet.tmp: ", 0), 0u) << e.message();
  EXPECT_EQ(dir.Read("System/DefaultSet.tmp"), std::string(55, 'o'));
}

}  // namespace
}  // namespace defaultset
