// Starting the client natively: a shell script stands in for it and records
// how it was started.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/fs.h"
#include "support/test_util.h"
#include "vornlaunch/launch.h"

namespace vornlaunch {
namespace {

// The streams are read before the braces redirect output, and through $$, which names the script's
// own shell even inside $(...). The record is written under another name and then renamed, so
// waitFor never reads half of it.
const char kRecorder[] =
    "#!/bin/sh\n"
    "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1)\n"
    "{ echo \"cwd=$(pwd)\"; echo \"args=$#\"; echo \"stdin=$in\"; echo \"stdout=$out\"; } > started.tmp\n"
    "mv started.tmp started.txt\n";

// A failed ASSERT_EQ leaves only this helper; the calling test goes on.
void installClient(const support::TempDir& dir, const std::string& name, const char* body, mode_t mode) {
  dir.Write(name, body);
  ASSERT_EQ(chmod(dir.Path(name).c_str(), mode), 0);
}

// The client runs on its own; give it a moment to leave its record.
std::string waitFor(const support::TempDir& dir, const std::string& name) {
  // Gives up after 200 waits of 10 ms, about two seconds, and returns "" so that the caller's
  // expectation fails instead of hanging.
  for (int i = 0; i < 200; ++i) {
    if (!support::StatPath(dir.Path(name))) return dir.Read(name);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

TEST(LaunchPosix, InItsFolderWithoutArgumentsOrOurStreams) {
  support::TempDir dir;
  // The space in the folder name shows that the path reaches the new process in one piece.
  installClient(dir, "client dir/Vorn.bin", kRecorder, 0755);
  std::string clientDir = dir.Path("client dir");
  // The empty name stands for the default binary, Vorn.bin.
  ASSERT_FALSE(StartClient(clientDir, ""));
  std::string rec = waitFor(dir, "client dir/started.txt");
  EXPECT_NE(rec.find("cwd=" + clientDir + "\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("args=0\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("stdin=/dev/null\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("stdout=/dev/null\n"), std::string::npos) << rec;
}

TEST(LaunchPosix, AnyNameIsStartedAsAProgram) {
  support::TempDir dir;
  installClient(dir, "game.dat", kRecorder, 0755);
  ASSERT_FALSE(StartClient(dir.path(), "game.dat"));
  EXPECT_NE(waitFor(dir, "started.txt"), "");
}

TEST(LaunchPosix, NotStartable) {
  support::TempDir dir;
  // Without an execute bit the file still passes the StatPath check in StartClient, so the error
  // comes from starting it and reads "launch", not "client not found".
  installClient(dir, "Vorn.bin", kRecorder, 0644);
  support::Error e = StartClient(dir.path(), "Vorn.bin");
  EXPECT_EQ(e.message(), "launch " + dir.Path("Vorn.bin") + ": Permission denied");
}

TEST(LaunchPosix, StartsTheClientOnlyAfterAGoodHandoff) {
  Config cfg;
  cfg.Host = "127.0.0.1";
  cfg.GamePort = 27800;
  LaunchOptions opts = DefaultLaunchOptions();
  bool found = false;
  Game game = GameFor("348", &found);
  {
    SCOPED_TRACE("good");
    support::TempDir dir;
    cfg.ClientDir = dir.path();
    installClient(dir, "Vorn.bin", kRecorder, 0755);
    ASSERT_FALSE(Launch(cfg, 7, "x", game, opts));
    EXPECT_NE(waitFor(dir, "started.txt"), "");
    EXPECT_EQ(dir.Read("System/DefaultSet.tmp").size(), 49u);
  }
  {
    SCOPED_TRACE("write-only");
    support::TempDir dir;
    cfg.ClientDir = dir.path();
    installClient(dir, "Vorn.bin", kRecorder, 0755);
    opts.NoLaunch = true;
    ASSERT_FALSE(Launch(cfg, 7, "x", game, opts));
    // Switched back so that the next case would start the client if the failed hand-off did not
    // stop it.
    opts.NoLaunch = false;
    // A missing record proves something only after a wait: a client started by mistake gets 200 ms
    // to leave one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(support::StatPath(dir.Path("started.txt")).Is(support::ErrNotExist));
  }
  {
    SCOPED_TRACE("hand-off fails");
    support::TempDir dir;
    cfg.ClientDir = dir.path();
    installClient(dir, "Vorn.bin", kRecorder, 0755);
    // Makes a folder where the hand-off file belongs, so writing that file fails although the
    // client itself could start.
    dir.Write("System/DefaultSet.tmp/in-the-way", "");
    support::Error e = Launch(cfg, 7, "x", game, opts);
    EXPECT_EQ(e.message().rfind("write DefaultSet.tmp: ", 0), 0u) << e.message();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(support::StatPath(dir.Path("started.txt")).Is(support::ErrNotExist));
  }
}

}  // namespace
}  // namespace vornlaunch
