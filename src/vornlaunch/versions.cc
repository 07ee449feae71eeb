/*
 * Holds the table of game editions and the lookups built on it. Typed version names are first
 * normalised to a table ID, which GameFor then compares exactly, so a new edition needs its row
 * and its spellings in normalizeVersionID.
 */
#include "vornlaunch/versions.h"

#include <algorithm>

#include "defaultset/ep347/ep347.h"
#include "defaultset/ep348/ep348.h"
#include "defaultset/ep3569/ep3569.h"
#include "defaultset/lumen6/lumen6.h"
#include "support/strings.h"

namespace vornlaunch {

const std::vector<Game>& editions() {
  static const std::vector<Game> rows = {
      {"lumen6", "vornlumen6", "VORN", "", 27780, 27781, "Vorn.bin", 45, defaultset::lumen6::Write},
      {"347", "vorn347", "VORN", "IRON TIDE", 27790, 27791, "Vorn.bin", 45, defaultset::ep347::Write},
      {"348", "vorn348", "VORN", "VEIL OF EMBERS", 27795, 27796, "Vorn.bin", 49, defaultset::ep348::Write},
      {"3569", "vorn3569", "VORN", "LAST HARBOR", 27800, 27801, "Vorn.bin", 55, defaultset::ep3569::Write},
  };
  return rows;
}

std::string normalizeVersionID(std::string_view text) {
  std::string s = support::ToLower(support::TrimSpace(text));
  // "EP347.0" becomes "ep347.0", loses "ep" and then the dot, and the resulting "3470" maps to
  // "347".
  if (support::HasPrefix(s, "vorn")) s.erase(0, 4);
  // Aliases are matched before separators go, so "lumen final" needs its space.
  for (const char* alias : {"1", "ep1", "lumen", "lumen6", "episode1", "lumen final"}) {
    if (s == alias) return "lumen6";
  }
  if (support::HasPrefix(s, "ep")) s.erase(0, 2);
  std::erase_if(s, [](char c) { return c == '.' || c == '-' || c == '_' || c == ' '; });
  static const std::pair<const char*, const char*> kMap[] = {
      {"1", "lumen6"}, {"lumen", "lumen6"}, {"lumen6", "lumen6"}, {"347", "347"},    {"3470", "347"},
      {"348", "348"},  {"3480", "348"},     {"3569", "3569"},     {"35690", "3569"},
  };
  for (const auto& [from, to] : kMap) {
    if (s == from) return to;
  }
  // Unknown text comes back cleaned up, not as an error; it then matches no row in GameFor.
  return s;
}

Game GameFor(std::string_view text, bool* found) {
  std::string id = normalizeVersionID(text);
  for (const Game& g : editions()) {
    if (g.ID == id) {
      if (found) *found = true;
      return g;
    }
  }
  // The returned Game is empty here, so callers that pass no `found` must check its ID.
  if (found) *found = false;
  return Game{};
}

std::vector<std::string> VersionIDs() {
  std::vector<std::string> ids;
  for (const Game& g : editions()) ids.push_back(g.ID);
  return ids;
}

// Follows the table's order: "lumen6 | 347 | 348 | 3569".
std::string VersionChoices() { return support::Join(VersionIDs(), " | "); }

std::vector<uint16_t> knownPorts() {
  std::vector<uint16_t> ports;
  for (const Game& g : editions()) {
    ports.push_back(g.DefaultGamePort);
    ports.push_back(g.DefaultAuthPort);
  }
  // Sorted here so that the result does not depend on row order; duplicates would stay.
  std::sort(ports.begin(), ports.end());
  return ports;
}

}  // namespace vornlaunch
