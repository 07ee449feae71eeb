/*
 * Checks how the text a player may give for an edition becomes a registry row. The first test
 * covers normalizeVersionID alone, the second the lookup built on it and the lists drawn from the
 * registry, and the third the pairing of rows with hand-off writers. GameFor compares normalized
 * text, so a break in the first table can also show up as failures in the other two.
 */
#include "vornlaunch/versions.h"

#include <gtest/gtest.h>

#include "defaultset/ep347/ep347.h"
#include "defaultset/ep348/ep348.h"
#include "defaultset/ep3569/ep3569.h"
#include "defaultset/lumen6/lumen6.h"

namespace vornlaunch {
namespace {

// The result need not name a row: "3479" passes through unchanged, while "3470" loses its trailing
// zero and becomes "347".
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
  // Starts true so that the miss has to write false.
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
  // The ports come in pairs, such as 27800 for the game and 27801 for sign-in.
  for (const Game& e : editions()) EXPECT_EQ(e.DefaultAuthPort, e.DefaultGamePort + 1) << e.ID;
}

// Each row hands its files to its own edition's writer, at that layout's size.
TEST(Versions, RowsNameTheirWriters) {
  struct Case {
    const char* id;
    HandoffWriter writer;
    size_t size;
  } cases[] = {
      {"lumen6", defaultset::lumen6::Write, defaultset::lumen6::Size},
      {"347", defaultset::ep347::Write, defaultset::ep347::Size},
      {"348", defaultset::ep348::Write, defaultset::ep348::Size},
      {"3569", defaultset::ep3569::Write, defaultset::ep3569::Size},
  };
  // A row added to the registry without a case here fails at this count.
  ASSERT_EQ(editions().size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    bool found = false;
    Game g = GameFor(c.id, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(g.WriteHandoff, c.writer);
    EXPECT_EQ(static_cast<size_t>(g.HandoffSize), c.size);
  }
}

}  // namespace
}  // namespace vornlaunch
