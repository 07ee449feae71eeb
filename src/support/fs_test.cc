#include <gtest/gtest.h>

#include "support/fs.h"
#include "support/test_util.h"

namespace support {
namespace {

TEST(Fs, OwnerFromName) {
  struct Case {
    const char* name;
    uint64_t pid;
  } cases[] = {
      {"launcher.ini.1234-0.tmp", 1234}, {"launcher.ini.7-15.tmp", 7}, {"launcher.ini.tmp", 0},
      {"launcher.ini.1234.tmp", 0},      {"launcher.ini.-1.tmp", 0},   {"launcher.ini.12-.tmp", 0},
      {"launcher.ini.12-3x.tmp", 0},     {"launcher.ini.a-3.tmp", 0},  {"launcher.ini.12-3.part", 0},
      {"launcher.inix12-3.tmp", 0},      {"other.ini.12-3.tmp", 0},    {"launcher.ini", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AtomicTempOwner("launcher.ini", c.name), c.pid);
  }
}

TEST(Fs, ExtendedFormOfWindowsPaths) {
  const std::string deep(300, 'd');
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"C:\\Games\\Vorn\\Vorn.bin", "\\\\?\\C:\\Games\\Vorn\\Vorn.bin"},
      // The prefix turns off the system's own cleaning, so the path is cleaned first.
      {"c:/Games/./Vorn//Old/../Vorn.bin", "\\\\?\\c:\\Games\\Vorn\\Vorn.bin"},
      {"C:\\", "\\\\?\\C:\\"},
      {"C:\\" + deep + "\\x", "\\\\?\\C:\\" + deep + "\\x"},
      {"\\\\server\\share\\Vorn\\Vorn.bin", "\\\\?\\UNC\\server\\share\\Vorn\\Vorn.bin"},
      {"//server/share/Vorn", "\\\\?\\UNC\\server\\share\\Vorn"},
      // Already in an extended or device form: the caller meant it as it is.
      {"\\\\?\\C:\\Games\\..\\x", "\\\\?\\C:\\Games\\..\\x"},
      {"\\\\?\\UNC\\server\\share", "\\\\?\\UNC\\server\\share"},
      {"\\\\.\\CONOUT$", "\\\\.\\CONOUT$"},
      // Relative, rooted without a drive, or relative to a drive's current
      // folder: only the system knows where they lead.
      {"Data\\a.dat", "Data\\a.dat"},
      {"..\\client", "..\\client"},
      {"\\Games\\Vorn", "\\Games\\Vorn"},
      {"C:Vorn.bin", "C:Vorn.bin"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ExtendedPath(c.in), c.want);
  }
}

TEST(Fs, WriteRemovesTempsOfDeadWritersOnly) {
  TempDir dir;
  // No process has this id: its writer was killed before the rename.
  dir.Write("a.ini.999999999-0.tmp", "half");
  dir.Write("a.ini.notes.tmp", "someone else's");
  dir.Write("b.ini.999999999-0.tmp", "another target's");
  ASSERT_FALSE(WriteFileAtomic(dir.Path("a.ini"), "new"));
  EXPECT_EQ(dir.Read("a.ini"), "new");
  EXPECT_TRUE(StatPath(dir.Path("a.ini.999999999-0.tmp")).Is(ErrNotExist));
  EXPECT_FALSE(StatPath(dir.Path("a.ini.notes.tmp")));
  EXPECT_FALSE(StatPath(dir.Path("b.ini.999999999-0.tmp")));
}

// The system reads a path up to its first NUL: "launcher.ini\0x" would be
// launcher.ini. Every file operation refuses such a path instead.
TEST(Fs, PathWithNulIsRefused) {
  TempDir dir;
  dir.Write("launcher.ini", "old");
  dir.Write("other", "x");
  const std::string cut = dir.Path("launcher.ini") + std::string(1, '\0') + "x";
  File f;
  struct Case {
    const char* name;
    Error err;
  } cases[] = {
      {"create", File::Create(cut, &f)},
      {"open", File::OpenRead(cut, &f)},
      {"write atomically", WriteFileAtomic(cut, "new")},
      {"remove", RemoveFile(cut)},
      {"replace onto", ReplaceFile(dir.Path("other"), cut)},
      {"replace from", ReplaceFile(cut, dir.Path("other"))},
      {"stat", StatPath(cut)},
      {"make folders", MakeDirs(cut + "/sub")},
      {"remove a folder", RemoveEmptyDir(cut)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.err);
    EXPECT_NE(c.err.message().find("holds a NUL byte"), std::string::npos) << c.err.message();
  }
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(dir.Read("launcher.ini"), "old");
  EXPECT_EQ(dir.Read("other"), "x");
}

TEST(Fs, RemoveEmptyDirLeavesAFolderThatHoldsAnything) {
  TempDir dir;
  dir.Write("full/file", "x");
  ASSERT_FALSE(MakeDirs(dir.Path("full/empty")));
  ASSERT_FALSE(MakeDirs(dir.Path("empty")));
  EXPECT_TRUE(RemoveEmptyDir(dir.Path("full")));
  EXPECT_EQ(dir.Read("full/file"), "x");
  EXPECT_FALSE(RemoveEmptyDir(dir.Path("empty")));
  EXPECT_TRUE(StatPath(dir.Path("empty")).Is(ErrNotExist));
}

// Reads at an offset see the bytes there, stop at the end of the file, and
// mix with plain reads in any order.
TEST(Fs, ReadAt) {
  TempDir dir;
  dir.Write("f", "0123456789");
  File f;
  ASSERT_FALSE(File::OpenRead(dir.Path("f"), &f));
  struct Case {
    uint64_t offset;
    size_t n;
    std::string want;
  } cases[] = {{0, 4, "0123"}, {6, 4, "6789"}, {8, 10, "89"}, {10, 4, ""}, {1ull << 40, 4, ""}, {3, 1, "3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::string buf(c.n, '\0');
    size_t got = 0;
    ASSERT_FALSE(f.ReadAt(c.offset, buf.data(), buf.size(), &got));
    EXPECT_EQ(buf.substr(0, got), c.want);
  }
  uint64_t size = 0;
  ASSERT_FALSE(f.Size(&size));
  EXPECT_EQ(size, 10u);
  File closed;
  size_t got = 0;
  char b;
  EXPECT_TRUE(closed.ReadAt(0, &b, 1, &got));
  EXPECT_TRUE(closed.Size(&size));
}

// A file read to its end and cut shorter takes its next write right after
// the bytes kept, never after a hole where the cut bytes were.
TEST(Fs, TruncateThenWrite) {
  TempDir dir;
  for (uint64_t keep : {uint64_t{0}, uint64_t{4}, uint64_t{10}}) {
    SCOPED_TRACE(keep);
    dir.Write("f", "0123456789");
    File f;
    ASSERT_FALSE(File::OpenReadWrite(dir.Path("f"), &f));
    char buf[16];
    size_t got = 0;
    ASSERT_FALSE(f.Read(buf, sizeof buf, &got));
    ASSERT_FALSE(f.Truncate(keep));
    ASSERT_FALSE(f.Write("ab"));
    ASSERT_FALSE(f.Close());
    std::string text;
    ASSERT_FALSE(ReadFile(dir.Path("f"), &text));
    EXPECT_EQ(text, std::string("0123456789").substr(0, keep) + "ab");
  }
  File closed;
  EXPECT_TRUE(closed.Truncate(0));
}

}  // namespace
}  // namespace support
