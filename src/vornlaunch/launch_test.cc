/*
 * Tests address parsing, host lookup, label making and the hand-off that Launch writes, without a
 * client that can run. LaunchRig gives a test its own temporary folder and settings with NoLaunch
 * on; its Read decodes the written file, so tests compare fields instead of raw bytes. Tests of a
 * missing client or a failed hand-off turn NoLaunch off and check both the error and what is left
 * on disk.
 */
#include "vornlaunch/launch.h"

#include <gtest/gtest.h>

#include "defaultset/decode.h"
#include "support/fs.h"
#include "support/test_util.h"
#include "vornlaunch/clientfolder.h"

namespace vornlaunch {
namespace {

// The two messages tell apart valid IPv6 that is not mapped IPv4, such as "1::", and text that is
// no address at all, such as "1:". "::FFFF:a00:5" succeeds because its last groups, 0a00 and 0005,
// are the bytes 10, 0, 0 and 5.
TEST(Launch, IPv4ToUint32Table) {
  struct Case {
    const char* text;
    uint32_t want;
    const char* err;  // empty: success
  } cases[] = {
      {"10.0.0.5", 0x0500000A, ""},
      {"127.0.0.1", 0x0100007F, ""},
      {"255.255.255.255", 0xFFFFFFFF, ""},
      {"0.0.0.0", 0, ""},
      {"::ffff:10.0.0.5", 0x0500000A, ""},
      {"::FFFF:a00:5", 0x0500000A, ""},
      {"0:0:0:0:0:ffff:10.0.0.5", 0x0500000A, ""},
      {"::1", 0, "not an IPv4 address: \"::1\""},
      {"::", 0, "not an IPv4 address: \"::\""},
      {"fe80::1:2", 0, "not an IPv4 address: \"fe80::1:2\""},
      {"1::", 0, "not an IPv4 address: \"1::\""},
      {"1:2:3:4:5:6:7:8", 0, "not an IPv4 address: \"1:2:3:4:5:6:7:8\""},
      {"::10.0.0.5", 0, "not an IPv4 address: \"::10.0.0.5\""},
      {"", 0, "invalid IPv4 \"\""},
      {"play.vorn.example", 0, "invalid IPv4 \"play.vorn.example\""},
      {"10.0.0", 0, "invalid IPv4 \"10.0.0\""},
      {"10.0.0.5.", 0, "invalid IPv4 \"10.0.0.5.\""},
      {"256.0.0.1", 0, "invalid IPv4 \"256.0.0.1\""},
      {"010.0.0.5", 0, "invalid IPv4 \"010.0.0.5\""},
      {" 10.0.0.5", 0, "invalid IPv4 \" 10.0.0.5\""},
      {"1:2:3:4:5:6:7:8:9", 0, "invalid IPv4 \"1:2:3:4:5:6:7:8:9\""},
      {"1::2::3", 0, "invalid IPv4 \"1::2::3\""},
      {"1:2:3:4:5:6:7:8::", 0, "invalid IPv4 \"1:2:3:4:5:6:7:8::\""},
      {"12345::", 0, "invalid IPv4 \"12345::\""},
      {"1:", 0, "invalid IPv4 \"1:\""},
      {"fe80::1%eth0", 0, "invalid IPv4 \"fe80::1%eth0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t ip = 0xDEADBEEF;
    support::Error e = IPv4ToUint32(c.text, &ip);
    EXPECT_EQ(e.message(), c.err);
    if (!*c.err) {
      EXPECT_EQ(ip, c.want);
    }
  }
}

TEST(Launch, ResolveIPv4Table) {
  struct Case {
    const char* host;
    uint32_t want;
    const char* err;  // empty: success; otherwise the start of the message
  } cases[] = {
      {"", 0, "no server host set (edit Host in launcher.ini)"},
      {"10.0.0.5", 0x0500000A, ""},
      {"::ffff:10.0.0.5", 0x0500000A, ""},
      {"::1", 0, "\"::1\" has no IPv4 address"},
      {"localhost", 0x0100007F, ""},
      // A label over 63 bytes fails inside the resolver, without a query leaving the machine.
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.invalid", 0,
       "cannot resolve \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.invalid\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    uint32_t ip = 0;
    support::Error e = ResolveIPv4(c.host, &ip);
    if (*c.err) {
      // Only the start is compared, since the resolver's own words follow it and differ between
      // systems.
      EXPECT_EQ(e.message().substr(0, std::string(c.err).size()), c.err) << e.message();
    } else {
      EXPECT_FALSE(e) << e.message();
      EXPECT_EQ(ip, c.want);
    }
  }
}

TEST(Launch, FirstIPv4AnswerWins) {
  uint32_t ip = 0;
  EXPECT_TRUE(firstIPv4({"::1", "fe80::1", "10.0.0.5", "127.0.0.1"}, &ip));
  EXPECT_EQ(ip, 0x0500000Au);
  EXPECT_TRUE(firstIPv4({"2001:db8::1", "::ffff:192.0.2.7"}, &ip));
  EXPECT_EQ(ip, 0x070200C0u);
  EXPECT_FALSE(firstIPv4({"::1", "2001:db8::1"}, &ip));
  EXPECT_FALSE(firstIPv4({}, &ip));
}

// The first of several at signs ends the label, a leading space stays, and a long name comes back
// whole because the cut to 12 bytes belongs to Launch.
TEST(Launch, AccountLabelFromEmailTable) {
  struct Case {
    const char* email;
    const char* want;
  } cases[] = {
      {"player@vorn.example", "player"},
      {"@vorn.example", "acc"},
      {"no-at-sign", "no-at-sign"},
      {" lead@x.y", " lead"},
      {"a@b@c", "a"},
      {"", "acc"},
      {"a-rather-long-name@x.y", "a-rather-long-name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    EXPECT_EQ(accountLabelFromEmail(c.email), c.want);
  }
}

// A client folder and settings for a launch that stops before the client.
struct LaunchRig {
  support::TempDir dir;
  Config cfg;
  LaunchOptions opts;
  Game game;

  LaunchRig() {
    cfg.Host = "127.0.0.1";
    cfg.GamePort = 27800;
    cfg.ClientDir = dir.path();
    cfg.NationCode = -1;
    opts = DefaultLaunchOptions();
    // The folder holds no client, so Launch has to stop once the hand-off is written.
    opts.NoLaunch = true;
    bool found = false;
    game = GameFor("3569", &found);
  }

  defaultset::Decoded Read() const {
    defaultset::Decoded d;
    std::string err;
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failed decode the caller still gets d and may report further mismatches.
    EXPECT_TRUE(defaultset::Decode(dir.Read("System/DefaultSet.tmp"), &d, &err)) << err;
    return d;
  }
  // StatPath returns an error for a missing file, so the negation means that the hand-off exists.
  bool Written() const { return !support::StatPath(dir.Path("System/DefaultSet.tmp")); }
};

// Port, nation, world and the personal flag differ from what the rig sets, so a field that Launch
// forgot to copy would show.
TEST(Launch, FillsTheHandoff) {
  LaunchRig r;
  r.cfg.Host = "10.0.0.5";
  r.cfg.GamePort = 27795;
  r.cfg.NationCode = 7;
  r.opts.MasterKey = {1, 2, 3, 4};
  r.opts.WorldID = 12;
  r.opts.Personal = false;
  ASSERT_FALSE(Launch(r.cfg, 4242, "tester", r.game, r.opts));
  defaultset::Decoded d = r.Read();
  EXPECT_EQ(d.Edition, "3569");
  // Turning the decoded address back into dotted text checks the byte order from the host setting
  // to the file.
  EXPECT_EQ(defaultset::DottedIPv4(d.Addr), "10.0.0.5");
  EXPECT_EQ(d.Port, 27795);
  EXPECT_EQ(d.AccountID, 4242u);
  EXPECT_EQ(d.Label, "tester");
  EXPECT_EQ(d.MasterKey, (MasterKeyWords{1, 2, 3, 4}));
  EXPECT_EQ(d.WorldID, 12);
  EXPECT_FALSE(d.Personal);
  EXPECT_EQ(d.Nation, 7);
}

// "twelve-bytes" has exactly the longest allowed length and stays whole, while the label of twenty
// bytes loses its last eight. The account numbers include both ends of the 32-bit range, 0 and
// 4294967295.
TEST(Launch, LabelsAndAccountIds) {
  struct Case {
    std::string label;
    uint32_t account;
    std::string want;
  } cases[] = {
      {"", 1, "acc"},
      {"twelve-bytes", 0, "twelve-bytes"},
      {"a-label-of-twenty-by", 4294967295u, "a-label-of-t"},
      // Six two-byte characters fit exactly; seven are cut after the sixth.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 7,
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      // The cut counts bytes even when it splits a character.
      {"a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 7, "a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each edition has to give the same label and account, whatever its file layout.
    for (const char* id : {"lumen6", "348", "3569"}) {
      SCOPED_TRACE(id);
      // A fresh folder for each pair, so Read cannot pick up the file of an earlier launch.
      LaunchRig r;
      bool found = false;
      r.game = GameFor(id, &found);
      ASSERT_FALSE(Launch(r.cfg, c.account, c.label, r.game, r.opts));
      defaultset::Decoded d = r.Read();
      EXPECT_EQ(d.Label, c.want);
      EXPECT_EQ(d.AccountID, c.account);
    }
  }
}

// An unset host and an IPv6-only one fail at different points of ResolveIPv4, both before the
// hand-off is written.
TEST(Launch, NothingWrittenWithoutAnAddress) {
  for (const char* host : {"", "::1"}) {
    SCOPED_TRACE(host);
    LaunchRig r;
    r.cfg.Host = host;
    support::Error e = Launch(r.cfg, 7, "x", r.game, r.opts);
    EXPECT_EQ(e.message(), *host ? "\"::1\" has no IPv4 address" : "no server host set (edit Host in launcher.ini)");
    EXPECT_FALSE(r.Written());
  }
}

TEST(Launch, MissingClientAfterTheHandoff) {
  struct Case {
    const char* sub;  // client folder below the temporary one
    const char* bin;
  } cases[] = {{"", ""}, {"", "Game.exe"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sub) + " " + c.bin);
    LaunchRig r;
    // With NoLaunch off, Launch goes on to StartClient, which finds no program in the folder.
    r.opts.NoLaunch = false;
    r.cfg.ClientBinary = c.bin;
    std::string dir = support::JoinPath(r.dir.path(), c.sub);
    r.cfg.ClientDir = dir;
    support::Error e = Launch(r.cfg, 7, "x", r.game, r.opts);
    // An empty ClientBinary falls back to Vorn.bin, so the message has to name that file.
    std::string exe = support::JoinPath(dir, *c.bin ? c.bin : "Vorn.bin");
    std::string want = "client not found at " + exe +
                       " \u2014 put revevuveduvo.exe in your Vorn client folder, or set ClientDir in launcher.ini: ";
    // Compared only as far as the fixed text goes; the system's reason follows it.
    EXPECT_EQ(e.message().substr(0, want.size()), want) << e.message();
    EXPECT_TRUE(e.Is(support::ErrNotExist));
    // The hand-off went first, into a folder made for it if need be.
    EXPECT_FALSE(support::StatPath(support::JoinPath(dir, "System/DefaultSet.tmp")));
  }
}

// A folder that does not exist, or holds other files but no client, gets no
// hand-off: a mistyped ClientDir is never filled.
TEST(Launch, NoHandoffOutsideAClientFolder) {
  struct Case {
    const char* sub;  // client folder below the temporary one
    const char* bin;
    const char* stray;  // a file that is not the launcher's
  } cases[] = {{"not/made/yet", "", ""}, {"", "", "holiday.jpg"}, {"", "Game.exe", "Vorn.bin"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sub) + " " + c.bin + " " + c.stray);
    LaunchRig r;
    r.opts.NoLaunch = false;
    r.cfg.ClientBinary = c.bin;
    // A Vorn.bin is a stray file too when ClientBinary is Game.exe: the configured name decides
    // whether this is a client folder.
    if (*c.stray) r.dir.Write(c.stray, "not the client");
    std::string dir = support::JoinPath(r.dir.path(), c.sub);
    r.cfg.ClientDir = dir;
    support::Error e = Launch(r.cfg, 7, "x", r.game, r.opts);
    EXPECT_EQ(e.message(), dir + " is not a Vorn client folder (no " + (*c.bin ? c.bin : "Vorn.bin") +
                               " in it): put revevuveduvo.exe into the client folder, or into an empty folder to "
                               "install the client there");
    EXPECT_TRUE(e.Is(ErrNotClientFolder));
    // Not even the System folder may appear, so the refusal has to come before any folder is made.
    EXPECT_TRUE(support::StatPath(support::JoinPath(dir, "System")).Is(support::ErrNotExist));
  }
}

TEST(Launch, HandoffFailureStopsBeforeTheClient) {
  LaunchRig r;
  r.opts.NoLaunch = false;
  // With the client binary present the folder is accepted, so the failure comes from the System
  // folder and not from the check for a client folder.
  r.dir.Write("Vorn.bin", "the client");
  // A plain file named System keeps a folder of that name from being created.
  r.dir.Write("System", "a file where the folder belongs");
  support::Error e = Launch(r.cfg, 7, "x", r.game, r.opts);
  EXPECT_EQ(e.message().rfind("create System dir: ", 0), 0u) << e.message();
  EXPECT_EQ(e.message().find("client not found"), std::string::npos);
}

}  // namespace
}  // namespace vornlaunch
