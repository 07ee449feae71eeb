// The last verified list against the new one: which files count as no
// longer listed, and which listings promise the same bytes.
#include "update/previous_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fs.h"

namespace update {
namespace {

// The defaults let a case spell out only what matters to it. ManifestEntry takes the hash before
// the path, the reverse of the parameters here; both are strings, so a swap would still compile.
ManifestEntry entry(const std::string& path, const std::string& hash = "0123456789abcdef", int64_t size = 10,
                    const std::string& sha = "") {
  return ManifestEntry{hash, path, size, sha};
}

// Reduces entries to their paths, in order, so that a failed comparison prints readable names.
std::vector<std::string> paths(const std::vector<ManifestEntry>& entries) {
  std::vector<std::string> out;
  for (const ManifestEntry& e : entries) out.push_back(e.Path);
  return out;
}

// Entries are matched by path alone: in the last case both hash and size change, yet a.pak still
// counts as listed and nothing comes back.
TEST(PreviousList, UnlistedNow) {
  // Whether Data/A.pak and data/a.pak are one file depends on the platform, so the expected list
  // of that case is chosen from this flag.
  const bool folded = support::kPathsIgnoreCase;
  struct Case {
    const char* name;
    std::vector<ManifestEntry> previous, current;
    std::vector<std::string> unlisted;
  } cases[] = {
      {"a file dropped", {entry("a.pak"), entry("b.pak")}, {entry("a.pak")}, {"b.pak"}},
      {"another spelling is the same file",
       {entry("Data//a.pak"), entry("Data/./b.pak")},
       {entry("Data/a.pak"), entry("Data/b.pak")},
       {}},
      {"letter case",
       {entry("Data/A.pak")},
       {entry("data/a.pak")},
       folded ? std::vector<std::string>{} : std::vector<std::string>{"Data/A.pak"}},
      {"a file listed twice goes once", {entry("x.pak"), entry("x.pak", "fedcba9876543210")}, {}, {"x.pak"}},
      {"nothing before", {}, {entry("a.pak")}, {}},
      {"a new digest is still listed", {entry("a.pak")}, {entry("a.pak", "fedcba9876543210", 11)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paths(unlistedNow(c.previous, c.current)), c.unlisted);
  }
}

TEST(PreviousList, SameListedBytes) {
  // Two well-formed lengths of 64 characters that differ throughout; no content is hashed here,
  // only the listed strings are compared.
  const std::string sha1(64, 'a'), sha2(64, 'b');
  struct Case {
    const char* name;
    ManifestEntry a, b;
    bool same;
  } cases[] = {
      {"size and XXH64", entry("a", "1111111111111111", 5), entry("b", "1111111111111111", 5), true},
      {"another size", entry("a", "1111111111111111", 5), entry("b", "1111111111111111", 6), false},
      {"another XXH64", entry("a", "1111111111111111", 5), entry("b", "2222222222222222", 5), false},
      {"one SHA-256 listed", entry("a", "1111111111111111", 5, sha1), entry("b", "1111111111111111", 5), true},
      {"the same SHA-256", entry("a", "1111111111111111", 5, sha1), entry("b", "1111111111111111", 5, sha1), true},
      // The same XXH64 forged over other bytes: the SHA-256 decides.
      {"another SHA-256", entry("a", "1111111111111111", 5, sha1), entry("b", "1111111111111111", 5, sha2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sameListedBytes(c.a, c.b), c.same);
    // Swapping the arguments must not change the answer. This also covers the case where only the
    // second entry lists a SHA-256.
    EXPECT_EQ(sameListedBytes(c.b, c.a), c.same);
  }
}

// The match is on the whole path after normalising: a leading "./" makes no difference, while the
// same name inside Data is an ordinary file.
TEST(PreviousList, CacheFilesAreTheUpdatersOwn) {
  for (const char* own : {"manifest.txt", "./manifest.txt.sig", "manifest.txt.serial", "manifest.txt.tmp"}) {
    SCOPED_TRACE(own);
    EXPECT_TRUE(isCacheFile(own));
  }
  // Were one of these taken for a cache file, removeUnlisted would leave it in place after it was
  // dropped from the list.
  for (const char* other : {"Data/manifest.txt", "manifest.txt.bak", "notes.txt"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(isCacheFile(other));
  }
}

}  // namespace
}  // namespace update
