#include "vornlaunch/window_steps.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launchwire/testpeer.h"
#include "support/http_testsite.h"
#include "support/test_util.h"

namespace vornlaunch {
namespace {

using launchwire::TestPeer;

Game edition() {
  bool found = false;
  return GameFor("3569", &found);
}

// The window's status poll through the real server client: the footer's
// word and version come from what the server said.
TEST(WindowSteps, StatusPollAgainstTheServer) {
  launchwire::Status ready;
  ready.OK = true;
  ready.Version = "1.4.2";
  launchwire::Status notReady = ready;
  notReady.OK = false;
  struct Case {
    const char* name;
    const launchwire::Status* reply;  // null: nothing listens
    bool online;
    const char* version;
    const char* text;
  } cases[] = {
      {"ready", &ready, true, "1.4.2", ""},
      // A server that answers but is not ready shows as one that does not answer.
      {"not ready", &notReady, false, "", window::kUnreachableText},
      {"absent", nullptr, false, "", window::kUnreachableText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestPeer> peer;
    Config cfg;
    cfg.Host = "127.0.0.1";
    cfg.AuthPort = 1;  // port 1 on loopback: nothing listens there
    if (c.reply) {
      peer = std::make_unique<TestPeer>(TestPeer::ReplyWith(launchwire::EncodeStatusReply(*c.reply)));
      cfg.AuthPort = peer->port();
    }
    window::uiSteps steps = windowSteps(&cfg, edition(), DefaultLaunchOptions());
    std::vector<window::uiEvent> events;
    window::runStatusPoll({std::chrono::milliseconds(2000)}, steps.status,
                          [&](window::uiEvent e) { events.push_back(e); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, window::evStatus);
    EXPECT_EQ(events[0].online, c.online);
    EXPECT_EQ(events[0].version, c.version);
    EXPECT_EQ(events[0].text, c.text);
  }
}

TEST(WindowSteps, SignInLabelFromTheServerOrTheAddress) {
  struct Case {
    const char* serverLabel;
    const char* want;
  } cases[] = {
      {"Hero", "Hero"}, {"", "hero"},  // the hand-off needs one: made from the address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serverLabel);
    TestPeer peer(TestPeer::ReplyWith(launchwire::EncodeAuthReply({true, 4242, c.serverLabel, ""})));
    Config cfg;
    cfg.Host = "127.0.0.1";
    cfg.AuthPort = peer.port();
    window::signInSteps steps = signInStepsFor(cfg, edition(), DefaultLaunchOptions());
    uint32_t id = 0;
    std::string label;
    support::Error err = steps.login(support::Context::Background(), "hero@vorn.example", "pw", &id, &label);
    peer.Join();
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(id, 4242u);
    EXPECT_EQ(label, c.want);
  }
}

TEST(WindowSteps, UpdatesOnlyWithAnUpdateSite) {
  for (const char* url : {"", "http://127.0.0.1:1"}) {
    SCOPED_TRACE(url);
    Config cfg;
    cfg.UpdateURL = url;
    window::signInSteps steps = signInStepsFor(cfg, edition(), DefaultLaunchOptions());
    EXPECT_EQ(static_cast<bool>(steps.update), *url != '\0');
    EXPECT_EQ(static_cast<bool>(steps.claim), *url != '\0');
    EXPECT_TRUE(steps.login && steps.save && steps.launch);
  }
}

// A sign-in with "Remember me" saves the credentials over the file as it is
// now: the run's flags (-ip, -authport, -game, -client) and everything the
// file set stay as they were.
TEST(WindowSteps, SaveWritesOnlyWhatThePlayerChanged) {
  support::TempDir dir;
  dir.Write("launcher.ini",
            "[Game]\nVersion = 3569\n[Server]\nHost = 10.0.0.5\nAuthPort = 30001\n[Client]\nClientDir = ..\\client\n"
            "[National]\nNationCode = 4\n[Update]\nURL = http://127.0.0.1:1\n");
  Config cfg;
  ASSERT_FALSE(loadConfigIn(dir.path(), support::Error(), {"3569", "play.vorn.example", ""}, &cfg));
  // What the command line changed for this run only.
  cfg.SetVersion("348");
  cfg.Host = "127.0.0.1";
  cfg.AuthPort = 40000;
  cfg.ClientDir = "D:\\elsewhere";
  cfg.UpdateURL.clear();
  window::signInSteps steps = signInStepsFor(cfg, edition(), DefaultLaunchOptions());
  ASSERT_FALSE(steps.save(true, "hero@vorn.example", "pw"));

  Config saved;
  ASSERT_FALSE(loadConfigIn(dir.path(), support::Error(), {"3569", "play.vorn.example", ""}, &saved));
  EXPECT_EQ(saved.Version, "3569");
  EXPECT_EQ(saved.Host, "10.0.0.5");
  EXPECT_EQ(saved.AuthPort, 30001);
  EXPECT_EQ(saved.ClientDir, "..\\client");
  EXPECT_EQ(saved.NationCode, 4);
  EXPECT_EQ(saved.UpdateURL, "http://127.0.0.1:1");
  EXPECT_TRUE(saved.Remember);
  EXPECT_EQ(saved.Email, "hero@vorn.example");

  // Unticking the box forgets the credentials, and nothing else.
  ASSERT_FALSE(steps.save(false, "", ""));
  ASSERT_FALSE(loadConfigIn(dir.path(), support::Error(), {"3569", "play.vorn.example", ""}, &saved));
  EXPECT_FALSE(saved.Remember);
  EXPECT_EQ(saved.Email, "");
  EXPECT_EQ(saved.Host, "10.0.0.5");
}

// What the player wrote into launcher.ini beyond the launcher's own keys
// (notes, keys of their own or of another tool, whole sections) is still
// there after "Remember me" saved the credentials, in the section it was in,
// and ticking the box again does not copy it twice.
TEST(WindowSteps, SaveKeepsThePlayersOwnLines) {
  support::TempDir dir;
  dir.Write("launcher.ini",
            "; my notes: the LAN box\n"
            "[Server]\n"
            "# the old one was 10.0.0.4\n"
            "Host = 10.0.0.5\n"
            "; AuthPort = 30000\n"
            "Region = eu\n"
            "[Credentials]\n"
            "; shared machine, careful\n"
            "Remember = false\n"
            "[Mods]\n"
            "Skin = dark\n"
            "no equals sign here\n");
  Config cfg;
  ASSERT_FALSE(loadConfigIn(dir.path(), support::Error(), {"3569", "play.vorn.example", ""}, &cfg));
  window::signInSteps steps = signInStepsFor(cfg, edition(), DefaultLaunchOptions());
  for (bool remember : {true, false, true}) {
    SCOPED_TRACE(remember);
    ASSERT_FALSE(steps.save(remember, remember ? "hero@vorn.example" : "", remember ? "pw" : ""));
    std::string text = dir.Read("launcher.ini");
    std::string lf;
    for (char c : text) {
      if (c != '\r') lf += c;
    }
    struct Kept {
      const char* line;
      const char* after;  // the line it follows in the file
    } kept[] = {
        {"; my notes: the LAN box\n", "; ClientDir empty = "},
        {"# the old one was 10.0.0.4\n", "\n[Server]\n"},
        {"Region = eu\n", "\n[Server]\n"},
        {"; shared machine, careful\n", "\n[Credentials]\n"},
        {"[Mods]\nSkin = dark\nno equals sign here\n", "\n[Update]\n"},
    };
    for (const Kept& k : kept) {
      SCOPED_TRACE(k.line);
      size_t at = lf.find(k.line);
      ASSERT_NE(at, std::string::npos) << lf;
      EXPECT_EQ(lf.find(k.line, at + 1), std::string::npos) << "written twice:\n" << lf;
      EXPECT_LT(lf.find(k.after), at) << lf;
    }
    // The template's own commented port line is written once, with the port in use.
    EXPECT_EQ(lf.find("; AuthPort = 30000"), std::string::npos) << lf;
    EXPECT_NE(lf.find("; AuthPort     = 27801\n"), std::string::npos) << lf;

    Config saved;
    ASSERT_FALSE(loadConfigIn(dir.path(), support::Error(), {"3569", "play.vorn.example", ""}, &saved));
    EXPECT_EQ(saved.Remember, remember);
    EXPECT_EQ(saved.Email, remember ? "hero@vorn.example" : "");
    EXPECT_EQ(saved.Host, "10.0.0.5");
  }
}

// A file the launcher could not read whole is not rewritten from the part it read.
TEST(WindowSteps, SaveLeavesAFileItCannotRead) {
  support::TempDir dir;
  const std::string text = "[Server]\nHost = 10.0.0.5\n" + std::string(70000, 'x') + "\n[Client]\nClientDir = x\n";
  dir.Write("launcher.ini", text);
  Config cfg;
  EXPECT_TRUE(loadConfigIn(dir.path(), support::Error(), {"3569", "", ""}, &cfg));
  window::signInSteps steps = signInStepsFor(cfg, edition(), DefaultLaunchOptions());
  support::Error err = steps.save(true, "hero@vorn.example", "pw");
  EXPECT_EQ(err.message(), "read launcher.ini: line too long");
  EXPECT_EQ(dir.Read("launcher.ini"), text);
}

// A site that answers but whose manifest cannot be used: the cached copy
// carries the run, and the message line says why after the final line.
TEST(WindowSteps, UpdateShowsWhyTheCachedManifestServed) {
  const std::string site = support::TestSiteURL();
  if (site.empty()) GTEST_SKIP() << "no test site (set VORN_TESTSITE)";
  support::TempDir dir;
  dir.Write("manifest.txt", "0000000000000000\tmissing.dat\t1\n");
  Config cfg;
  cfg.UpdateURL = site + "/404/00";
  cfg.ClientDir = dir.path();
  window::signInSteps steps = signInStepsFor(cfg, edition(), DefaultLaunchOptions());
  std::vector<std::string> texts;
  support::Error err =
      steps.update(support::Context::Background(), [&](double, const std::string& text) { texts.push_back(text); });
  ASSERT_FALSE(err) << err.message();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], "1 file(s) differ, and the update server refused the manifest");
  EXPECT_EQ(texts.back(), "update server: update server returned 404");
}

TEST(WindowSteps, SetupShowsTheEditionAndTheRememberedFields) {
  std::string saved = LauncherVersion;
  LauncherVersion = "0.2.0";
  Config cfg;
  cfg.Remember = true;
  cfg.Email = "hero@vorn.example";
  cfg.Password = "pw";
  const Game game = edition();
  window::uiSetup s = windowSetup(cfg, game);
  LauncherVersion = saved;
  EXPECT_EQ(s.title, game.Title);
  EXPECT_EQ(s.subtitle, game.Subtitle);
  EXPECT_EQ(s.key, "vorn3569");
  EXPECT_EQ(s.launcherVersion, "0.2.0");
  EXPECT_TRUE(s.remember);
  EXPECT_EQ(s.email, "hero@vorn.example");
  EXPECT_EQ(s.password, "pw");
}

}  // namespace
}  // namespace vornlaunch
