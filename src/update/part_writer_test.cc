#include "update/part_writer.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <vector>

#include "support/format.h"
#include "support/sha256.h"
#include "support/test_util.h"
#include "update/chunk_test_util.h"

namespace update {
namespace {

std::string xxh64(const std::string& s) {
  return support::Sprintf("%016x", static_cast<uint64_t>(XXH64(s.data(), s.size(), 0)));
}

// However the bytes come, taken or written, in pieces of any size around the
// block size, the file holds the written ones after the taken ones, and both
// digests and the size cover them all, in order.
TEST(PartWriter, DigestsCoverEveryByteInOrder) {
  const std::string data = RandomBytes(3 * kPartBlock + 12345, 71);
  struct Case {
    const char* name;
    size_t taken;  // bytes already in the file
    std::vector<size_t> pieces;
  } cases[] = {
      {"nothing", 0, {}},
      {"one byte", 0, {1}},
      {"one block", 0, {kPartBlock}},
      {"all at once", 0, {data.size()}},
      {"pieces around the block size", 0, {kPartBlock - 1, 2, kPartBlock, 17, kPartBlock + 1}},
      {"many small pieces", 0, std::vector<size_t>(300, 16384)},
      {"taken, then written", kPartBlock + 7, {100, 2 * kPartBlock}},
      {"all taken", data.size(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    dir.Write("part", data.substr(0, c.taken));
    std::string want = data.substr(0, c.taken);
    support::File f;
    ASSERT_FALSE(support::File::OpenReadWrite(dir.Path("part"), &f));
    ASSERT_FALSE(f.Truncate(c.taken));
    {
      PartWriter w(&f);
      // A file taken again from zero: the writer forgets what it was given.
      w.Take(data.substr(0, 1000));
      w.Reset();
      for (size_t at = 0; at < c.taken; at += 4096)
        w.Take(std::string_view(data).substr(at, std::min<size_t>(4096, c.taken - at)));
      size_t at = c.taken;
      for (size_t n : c.pieces) {
        n = std::min(n, data.size() - at);
        ASSERT_FALSE(w.Write(std::string_view(data).substr(at, n)));
        want += data.substr(at, n);
        at += n;
      }
      ASSERT_FALSE(w.Flush());
      EXPECT_EQ(w.size(), want.size());
      EXPECT_EQ(w.xxh64(), xxh64(want));
      std::string sha;
      ASSERT_FALSE(w.sha256(&sha));
      EXPECT_EQ(sha, support::Sha256Hex(want));
    }
    ASSERT_FALSE(f.Close());
    EXPECT_TRUE(dir.Read("part") == want);
  }
}

// A write that fails is reported, by the write or at the latest by Flush.
TEST(PartWriter, WriteErrors) {
  support::File closed;
  PartWriter w(&closed);
  const std::string data = RandomBytes(kPartBlock + 1, 72);
  support::Error e = w.Write(data);
  support::Error flushed = w.Flush();
  EXPECT_TRUE(e || flushed);
  EXPECT_TRUE(flushed);
}

}  // namespace
}  // namespace update
