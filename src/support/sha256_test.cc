/*
 * Checks the digest against published values, both in one call and streamed, then that Reset drops
 * earlier input, and last which strings count as a digest in text form.
 */
#include "support/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace support {
namespace {

// The 56-byte message needs two blocks because the padding adds at least 1 byte and an 8-byte
// length: 56 + 1 + 8 = 65, one more than a block holds.
TEST(Sha256, KnownDigestsInAnyPieces) {
  // FIPS 180-2 examples, and a message across many blocks.
  struct Case {
    const char* name;
    std::string message;
    const char* want;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sha256Hex(c.message), c.want);
    // Fed as a body arrives, in uneven pieces, by one object used again.
    Sha256 h;
    // 63 and 64 fall just short of and right on the block size, so data is carried over between
    // calls in one case and not in the other. The empty message makes no Update call at all.
    for (size_t piece : {1u, 63u, 64u, 1000u, 32768u}) {
      SCOPED_TRACE(piece);
      // Finish ended the digest of the previous round, so the object needs this before it takes
      // data again.
      h.Reset();
      for (size_t at = 0; at < c.message.size(); at += piece) h.Update(std::string_view(c.message).substr(at, piece));
      std::string got;
      ASSERT_FALSE(h.Finish(&got));
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(Sha256, ResetForgetsWhatWasFed) {
  Sha256 h;
  h.Update("something else");
  h.Reset();
  h.Update("abc");
  unsigned char digest[kSha256Size];
  ASSERT_FALSE(h.Sum(digest));
  EXPECT_EQ(Sha256Text(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, TextForm) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", true},
      {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", false},
      {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a", false},
      {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad0", false},
      {"ga7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", false},
      {"sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015", false},
      {"", false},
  };
  // Of the rejected texts, the upper-case one and the one starting with "g" have 64 characters and
  // so reach the digit check; the others fail on length.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsSha256Hex(c.text), c.ok);
  }
}

}  // namespace
}  // namespace support
