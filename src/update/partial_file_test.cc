// The partial file of one file to install: its name, and its install never
// over one of the launcher's own files, whichever name reaches it. A hard
// link stands in for a Windows short name here: both are a second name of
// one file.
#include "update/partial_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runlog/runlog.h"
#include "support/fs.h"
#include "support/strings.h"
#include "support/test_util.h"
#include "update/manifest.h"
#include "update/own_files.h"

namespace update {
namespace {

TEST(PartialFile, Names) {
  // One name for every spelling of a file, in the updater's own folder.
  EXPECT_EQ(partialFile("Data/a.dat"), partialFile("./Data//a.dat"));
  EXPECT_EQ(partialFile("Data/a.dat") == partialFile("DATA/A.dat"), support::kPathsIgnoreCase);
  EXPECT_NE(partialFile("a.bin"), partialFile("a.bin.part"));
  EXPECT_NE(partialFile("a.bin"), partialFile("a.bin", 1));
  std::string name = partialFile("a.bin");
  EXPECT_EQ(name.rfind(std::string(kPartialDir) + "/", 0), 0u) << name;
  EXPECT_EQ(name.size(), std::string(kPartialDir).size() + 1 + 16 + 5) << name;
  EXPECT_TRUE(support::HasSuffix(name, ".part")) << name;
  EXPECT_FALSE(safeRelPath(name));
}

// The run found nothing at "Data/alias"; before its download is installed,
// the name comes to reach `existing`.
support::Error installOverLink(const support::TempDir& dir, const std::string& existing) {
  dir.Write("_partial/x.part", "the site's bytes");
  transferTarget t;
  t.name = "Data/alias";
  t.local = dir.Path("Data/alias");
  t.clientDir = dir.path();
  t.localAbsent = true;
  t.part = dir.Path("_partial/x.part");
  support::MakeDirs(dir.Path("Data"));
  std::filesystem::create_hard_link(dir.Path(existing), t.local);
  return checkedPart(t).install();
}

TEST(PartialFile, NoInstallOverAnOwnFileMadeSinceTheCheck) {
  // Files the launcher makes while a run goes on: the log's earlier file when
  // the log fills, the record of the list it installs, another launcher's
  // hand-off, and the cached list's companions.
  const std::string owns[] = {std::string(runlog::kFileName) + runlog::kOldSuffix, kFolderRecordName, kHandoffPath,
                              kFolderLockName, "manifest.txt.sig"};
  for (const std::string& own : owns) {
    SCOPED_TRACE(own);
    support::TempDir dir;
    dir.Write(own, "the launcher's own");
    support::Error e = installOverLink(dir, own);
    EXPECT_TRUE(e.Is(ErrOwnFile)) << e.message();
    EXPECT_EQ(dir.Read(own), "the launcher's own");
    EXPECT_EQ(dir.Read("Data/alias"), "the launcher's own");
  }
}

TEST(PartialFile, InstallOverAPlayersFileMadeSinceTheCheck) {
  support::TempDir dir;
  dir.Write("Data/mine.dat", "the player's");
  support::Error e = installOverLink(dir, "Data/mine.dat");
  EXPECT_FALSE(e) << e.message();
  EXPECT_EQ(dir.Read("Data/alias"), "the site's bytes");
  EXPECT_EQ(dir.Read("Data/mine.dat"), "the player's");
}

}  // namespace
}  // namespace update
