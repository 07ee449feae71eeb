// A checked download put in place: never over one of the launcher's own
// files, whichever name reaches it. A hard link stands in for a Windows
// short name here: both are a second name of one file.
#include "update/client_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runlog/runlog.h"
#include "support/fs.h"
#include "support/test_util.h"
#include "update/manifest.h"
#include "update/own_files.h"

namespace update {
namespace {

// The run found nothing at "Data/alias"; before its download is installed,
// the name comes to reach `existing`.
support::Error installOverLink(const support::TempDir& dir, const std::string& existing) {
  dir.Write("_partial/x.part", "the site's bytes");
  transferTarget t;
  t.name = "Data/alias";
  t.local = dir.Path("Data/alias");
  t.clientDir = dir.path();
  t.localAbsent = true;
  support::MakeDirs(dir.Path("Data"));
  std::filesystem::create_hard_link(dir.Path(existing), t.local);
  return installClientFile(t, dir.Path("_partial/x.part"));
}

TEST(ClientFiles, NoInstallOverAnOwnFileMadeSinceTheCheck) {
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

TEST(ClientFiles, InstallOverAPlayersFileMadeSinceTheCheck) {
  support::TempDir dir;
  dir.Write("Data/mine.dat", "the player's");
  support::Error e = installOverLink(dir, "Data/mine.dat");
  EXPECT_FALSE(e) << e.message();
  EXPECT_EQ(dir.Read("Data/alias"), "the site's bytes");
  EXPECT_EQ(dir.Read("Data/mine.dat"), "the player's");
}

}  // namespace
}  // namespace update
