// The digests of files on disk, read in blocks.
#include "update/file_hash.h"

#include <gtest/gtest.h>

#include <string>

#include "support/format.h"
#include "support/http_testsite.h"
#include "support/sha256.h"
#include "support/test_util.h"
#include "xxhash.h"

namespace update {
namespace {

std::string digest(const std::string& bytes) {
  return support::Sprintf("%016x", static_cast<uint64_t>(XXH64(bytes.data(), bytes.size(), 0)));
}

TEST(FileHash, HashFile) {
  support::TempDir dir;
  dir.Write("empty", "");
  EXPECT_EQ(hashFileXX(dir.Path("empty")), "ef46db3751d8e999");
  std::string big = support::TestFileBytes("big", 3 * 1024 * 1024 + 17);
  dir.Write("big", big);
  EXPECT_EQ(hashFileXX(dir.Path("big")), digest(big));
  EXPECT_EQ(hashFileXX(dir.Path("missing")), "");
  EXPECT_EQ(hashFileXX(dir.path()), "");  // a folder cannot be read as a file
  std::string xxh, sha;
  ASSERT_TRUE(hashFileStrong(dir.Path("big"), &xxh, &sha));
  EXPECT_EQ(xxh, digest(big));
  EXPECT_EQ(sha, support::Sha256Hex(big));
  EXPECT_FALSE(hashFileStrong(dir.Path("missing"), &xxh, &sha));
}

}  // namespace
}  // namespace update
