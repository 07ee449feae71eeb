#include "update/partial_names.h"

#include <gtest/gtest.h>

#include "support/fs.h"
#include "support/test_util.h"

namespace update {
namespace {

TEST(PartialNames, OnlyNamesFoundOrMadeMayExist) {
  support::TempDir dir;
  dir.Write("_partial/0123456789abcdef.part", "old");
  dir.Write("_partial/0123456789abcdef.part.info", "label");
  const std::string folder = dir.Path("_partial");
  partialNames names(folder);
  // The run makes one partial file and its label; others of its files stay unknown.
  names.making(support::JoinPath(folder, "fedcba9876543210.part.info"));
  struct Case {
    std::string path;
    bool may;
  } cases[] = {
      {support::JoinPath(folder, "0123456789abcdef.part"), true},
      {support::JoinPath(folder, "0123456789abcdef.part.info"), true},
      {support::JoinPath(folder, "fedcba9876543210.part.info"), true},
      {support::JoinPath(folder, "fedcba9876543210.part"), false},
      {support::JoinPath(folder, "1111111111111111.part"), false},
      // Where names ignore case, every spelling of a name found is that name.
      {support::JoinPath(folder, "0123456789ABCDEF.PART"), support::kPathsIgnoreCase},
      // Elsewhere nothing is known.
      {dir.Path("0123456789abcdef.part"), true},
      {dir.Path("other/1111111111111111.part"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(names.mayExist(c.path), c.may);
  }
}

TEST(PartialNames, AFolderThatCannotBeReadKnowsNothing) {
  support::TempDir dir;
  // Not there yet: nothing in it, until the run makes it.
  partialNames none(dir.Path("_partial"));
  EXPECT_FALSE(none.mayExist(dir.Path("_partial/0123456789abcdef.part")));
  none.making(dir.Path("_partial/0123456789abcdef.part"));
  EXPECT_TRUE(none.mayExist(dir.Path("_partial/0123456789abcdef.part")));

  // A file where the folder should be: any name may be there, as far as the run knows.
  dir.Write("blocked", "not a folder");
  partialNames blocked(dir.Path("blocked"));
  EXPECT_TRUE(blocked.mayExist(dir.Path("blocked/0123456789abcdef.part")));
}

}  // namespace
}  // namespace update
