#include "vornlaunch/versions.h"

#include <gtest/gtest.h>

namespace vornlaunch {
namespace {

TEST(Versions, NormalizeTable) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"  VORN347 ", "347"},
      {"ep347", "347"},
      {"3.4.7", "347"},
      {"3470", "347"},
      {"vorn-3.4.7.0", "347"},
      {"34.7", "347"},
      {"Ep 3.4.8", "348"},
      {"vorn-3569", "3569"},
      {"3.5.6.9.0", "3569"},
      {"1", "lumen6"},
      {"ep 1", "lumen6"},
      {"episode1", "lumen6"},
      {"Lumen", "lumen6"},
      {"lumen final", "lumen6"},
      {"LUMEN-6", "lumen6"},
      // Separators go only after the alias test, and "ep" is cut from "episode".
      {"episode 1", "isode1"},
      {"lumen-final", "lumenfinal"},
      {"3479", "3479"},
      {"", ""},
      {"vorn", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalizeVersionID(c.in), c.want);
  }
}

TEST(Versions, GameForAndLists) {
  bool found = true;
  Game none = GameFor("vorn", &found);
  EXPECT_FALSE(found);
  EXPECT_TRUE(none.ID.empty());
  EXPECT_EQ(none.WriteHandoff, nullptr);
  Game g = GameFor("Ep 3.4.8", &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(g.Key, "vorn348");
  EXPECT_EQ(g.HandoffSize, 49);
  EXPECT_EQ(VersionChoices(), "lumen6 | 347 | 348 | 3569");
  EXPECT_EQ(knownPorts(), (std::vector<uint16_t>{27780, 27781, 27790, 27791, 27795, 27796, 27800, 27801}));
  for (const Game& e : editions()) EXPECT_EQ(e.DefaultAuthPort, e.DefaultGamePort + 1) << e.ID;
}

}  // namespace
}  // namespace vornlaunch
