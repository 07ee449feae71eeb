/*
 * Checks the path from command-line arguments to launcher options, along with the master key
 * parser and the defaults it relies on. The flag tests call parseFlags through a fixture with
 * fixed build defaults. A test has to look at two results: the return code, and the error stored
 * in the options when that code is -1.
 */
#include "vornlaunch/run.h"

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace vornlaunch {
namespace {

// Surrounding spaces and a "0x" prefix are dropped, then exactly 32 digits must remain, eight for
// each word. "0X" is not taken as a prefix, so its two characters count and the length comes to
// 34. With the right length, the error quotes the group of eight that failed: a dash in ninth
// place spoils the second group, "-0000000".
TEST(Run, ParseMasterKeyTable) {
  const std::string zeros24(24, '0');
  struct Case {
    std::string in;
    std::string err;
    MasterKeyWords want;
  } cases[] = {
      {"00000001" + zeros24, "", {1, 0, 0, 0}},
      {"  0x" + std::string("DEADbeef") + "00000002" + "0000000a" + "FFFFFFFF ", "", {0xdeadbeef, 2, 10, 0xffffffff}},
      {std::string(31, '0'), "need 32 hex chars, got 31", {}},
      {"0X" + std::string(32, '0'), "need 32 hex chars, got 34", {}},
      {"0000000g" + zeros24, "parsing \"0000000g\": invalid syntax", {}},
      {"00000000-0000000" + std::string(16, '0'), "parsing \"-0000000\": invalid syntax", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    MasterKeyWords got{};
    support::Error e = ParseMasterKey(c.in, &got);
    EXPECT_EQ(e.message(), c.err);
    if (c.err.empty()) {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(Run, FirstNonEmptyAndDefaults) {
  EXPECT_EQ(firstNonEmpty({"", "b", "c"}), "b");
  EXPECT_EQ(firstNonEmpty({"", ""}), "");
  LaunchOptions d = DefaultLaunchOptions();
  EXPECT_TRUE(d.Personal);
  EXPECT_FALSE(d.NoLaunch);
  EXPECT_EQ(d.WorldID, 0);
  EXPECT_NE(d.MasterKey, (MasterKeyWords{}));
}

class RunFlags : public testing::Test {
 protected:
  // The program's folder is a fresh temporary one for each test, and TearDown clears the override
  // so that it does not reach later tests.
  void SetUp() override { setExeDirForTesting(dir_.path()); }
  void TearDown() override { setExeDirForTesting(""); }
  int Parse(const std::vector<std::string>& args, options* o) {
    return parseFlags({"3569", "play.vorn.example", "https://play.vorn.example"}, args, o);
  }
  support::TempDir dir_;
};

TEST_F(RunFlags, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-game", "99"}, "-game \"99\": unknown episode (valid: lumen6 | 347 | 348 | 3569)"},
      {{"-email", " not an address ", "-password", "x"}, "-email \"not an address\": email address is not valid"},
      {{"-email", std::string(250, 'a') + "@b.com"},
       "-email \"" + std::string(250, 'a') + "@b.com\": email must be at most 254 characters"},
      {{"-masterkey", std::string(31, 'a')}, "bad -masterkey: need 32 hex chars, got 31"},
      {{"-email", "a@b.co"}, "-email needs -password"},
      {{"-user", "a@b.co", "-serial", "5"}, "-email needs -password"},
      {{"-password", "x", "-update"}, "-password needs -email"},
      {{"-pass", "x", "-serial", "5"}, "-password needs -email"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    options o;
    // These arguments are well-formed flags with unusable values or combinations, so the parse
    // returns -1 and leaves the reason in o.err.
    EXPECT_EQ(Parse(c.args, &o), -1);
    EXPECT_EQ(o.err.message(), c.err);
  }
  options o;
  // Both numbers are out of range: a port ends at 65535, and 4294967296 is 2^32, one more than 32
  // bits hold. Such errors return 2 directly.
  EXPECT_EQ(Parse({"-port", "70000"}, &o), 2);
  EXPECT_EQ(Parse({"-serial", "4294967296"}, &o), 2);
  EXPECT_EQ(Parse({"-undefined"}, &o), 2);
  EXPECT_EQ(Parse({"-h"}, &o), 0);
  // An argument that is not a flag is refused, even beside a valid one. After "--" that applies to
  // "-status" too.
  EXPECT_EQ(Parse({"-update", "update"}, &o), 2);
  EXPECT_EQ(Parse({"/update", "-update"}, &o), 2);
  EXPECT_EQ(Parse({"-update", "--", "-status"}, &o), 2);
  EXPECT_EQ(Parse({"/?"}, &o), 0);
  // Help ends the run with 0 even when a mode flag comes before it.
  EXPECT_EQ(Parse({"-update", "/?"}, &o), 0);
}

TEST_F(RunFlags, OverridesAndModes) {
  options o;
  ASSERT_EQ(Parse({"-game",           "347",         "-ip",        " 10.0.0.5 ",
                   "-port",           "27800",       "-authport",  "0",
                   "-user",           " Name ",      "-pass",      "p",
                   "-password",       "q",           "-worldid",   "3",
                   "-personal=false", "-write-only", "-masterkey", "0x" + std::string(31, '0') + "1"},
                  &o),
            -1);
  ASSERT_FALSE(o.err) << o.err.message();
  EXPECT_EQ(o.cfg.Version, "347");
  EXPECT_EQ(o.cfg.Host, "10.0.0.5");
  EXPECT_EQ(o.cfg.GamePort, 27800);  // explicit flag wins even over another edition's port
  EXPECT_EQ(o.cfg.AuthPort, 27791);  // 0 keeps the settings' port
  // -user and -email set the same field, and the spaces around the name are trimmed.
  EXPECT_EQ(o.email, "Name");
  // -pass and -password also share a field; the later one, "q", replaces "p".
  EXPECT_EQ(o.password, "q");
  EXPECT_EQ(o.launch.WorldID, 3);
  EXPECT_FALSE(o.launch.Personal);
  EXPECT_TRUE(o.launch.NoLaunch);
  EXPECT_EQ(o.launch.MasterKey, (MasterKeyWords{0, 0, 0, 1}));
  EXPECT_TRUE(o.scripted());

  options serial;
  // A serial alone is enough for a scripted run, with no email or password, and the label then
  // defaults to "acc".
  ASSERT_EQ(Parse({"-serial", "5"}, &serial), -1);
  EXPECT_TRUE(serial.scripted());
  EXPECT_EQ(serial.label, "acc");
}

}  // namespace
}  // namespace vornlaunch
