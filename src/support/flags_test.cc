/*
 * Drives the flag parser with literal argument lists and compares outcome, error text, bound
 * variables and leftover arguments. Most checks are table rows, each parsed with a new flag set
 * and new targets, so no row depends on an earlier one. The separate tests cover the two ways of
 * treating positional arguments and the help listing.
 */
#include "support/flags.h"

#include <gtest/gtest.h>

namespace support {
namespace {

// name and port start with values unlike the defaults registered below, so a default that was not
// written would show in the comparisons.
struct Parsed {
  std::string name = "unset";
  uint64_t port = 7;
  bool on = true;
};

// Registers the same three flags for a call, then copies the error and, if asked, the leftovers
// out before the flag set goes away.
FlagSet::Outcome ParseInto(const std::vector<std::string>& args, Parsed* p, std::string* err,
                           std::vector<std::string>* rest = nullptr) {
  FlagSet f("t");
  f.String("name", &p->name, "", "a name");
  f.Uint("port", &p->port, 0, 65535, "a port");
  f.Bool("on", &p->on, true, "a switch");
  auto out = f.Parse(args);
  *err = f.error();
  if (rest) *rest = f.args();
  return out;
}

// The port rows sit on both sides of the limit: 65535 is stored, 65536 is out of range, and "-1"
// is already a parse error because the value is unsigned.
TEST(Flags, SyntaxTable) {
  using O = FlagSet::Outcome;
  struct Case {
    std::vector<std::string> args;
    O outcome;
    std::string name, err;
    uint64_t port;
    bool on;
  } cases[] = {
      {{"-name", "x", "-port=5"}, O::kOk, "x", "", 5, true},
      {{"--name=y", "--port", "65535"}, O::kOk, "y", "", 65535, true},
      {{"-on=false"}, O::kOk, "", "", 0, false},
      {{"-on", "false"}, O::kOk, "", "", 0, true},  // a boolean takes no separate value
      {{"-name="}, O::kOk, "", "", 0, true},
      {{"-port", "65536"},
       O::kError,
       "",
       "invalid value \"65536\" for flag -port: value out of range (0 to 65535)",
       0,
       true},
      {{"-port", "-1"}, O::kError, "", "invalid value \"-1\" for flag -port: parse error", 0, true},
      {{"-nope"}, O::kError, "", "flag provided but not defined: -nope", 0, true},
      {{"-name"}, O::kError, "", "flag needs an argument: -name", 0, true},
      {{"---x"}, O::kError, "", "bad flag syntax: ---x", 0, true},
      {{"-on=maybe"}, O::kError, "", "invalid boolean value \"maybe\" for -on: parse error", 0, true},
      {{"-h"}, O::kHelp, "", "", 0, true},
      {{"--help"}, O::kHelp, "", "", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Parsed p;
    std::string err;
    EXPECT_EQ(ParseInto(c.args, &p, &err), c.outcome);
    EXPECT_EQ(err, c.err);
    // Targets are compared only after success; for errors and help requests the outcome and the
    // message are what count.
    if (c.outcome == O::kOk) {
      EXPECT_EQ(p.name, c.name);
      EXPECT_EQ(p.port, c.port);
      EXPECT_EQ(p.on, c.on);
    }
  }
}

TEST(Flags, StopsAtFirstNonFlagAndListsInNameOrder) {
  Parsed p;
  std::string err;
  std::vector<std::string> rest;
  EXPECT_EQ(ParseInto({"-port", "1", "rest", "-name", "x"}, &p, &err, &rest), FlagSet::Outcome::kOk);
  EXPECT_EQ(rest, (std::vector<std::string>{"rest", "-name", "x"}));
  // "-name" came after "rest", so it was never parsed and the target still has its default.
  EXPECT_EQ(p.name, "");

  FlagSet f("t");
  std::string s;
  uint64_t u;
  bool b;
  // Registered out of order on purpose: the listing must come out as alpha, mid, zeta. alpha also
  // shows that a zero default is not printed.
  f.String("zeta", &s, "acc", "last");
  f.Uint("alpha", &u, 0, 9, "first");
  f.Bool("mid", &b, true, "middle");
  EXPECT_EQ(f.Defaults(),
            "  -alpha uint\n    \tfirst\n"
            "  -mid\n    \tmiddle (default true)\n"
            "  -zeta string\n    \tlast (default \"acc\")\n");
}

TEST(Flags, InterspersedTakesFlagsAfterPositionalArguments) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> rest;
    std::string name;
    uint64_t port;
    bool on;
  } cases[] = {
      {{"client/", "-name", "x"}, {"client/"}, "x", 0, true},
      {{"-port", "1", "a", "-on=false", "b", "--name=y"}, {"a", "b"}, "y", 1, false},
      {{"a", "-", "-name", "-"}, {"a", "-"}, "-", 0, true},  // "-" alone is an argument, or a flag's value
      {{"a", "--", "-name", "x"}, {"a", "-name", "x"}, "", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Parsed p;
    FlagSet f("t");
    f.SetInterspersed(true);
    f.String("name", &p.name, "", "a name");
    f.Uint("port", &p.port, 0, 65535, "a port");
    f.Bool("on", &p.on, true, "a switch");
    // Stops the test at the first row that fails to parse and prints the parser's own message.
    ASSERT_EQ(f.Parse(c.args), FlagSet::Outcome::kOk) << f.error();
    EXPECT_EQ(f.args(), c.rest);
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.on, c.on);
  }
  // An unknown flag after an argument is an error, not an argument.
  FlagSet f("t");
  f.SetInterspersed(true);
  // "dir" is set aside and parsing goes on, so "-nope" is still looked up and refused.
  EXPECT_EQ(f.Parse({"dir", "-nope"}), FlagSet::Outcome::kError);
  EXPECT_EQ(f.error(), "flag provided but not defined: -nope");
}

}  // namespace
}  // namespace support
