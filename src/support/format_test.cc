/*
 * Compares finished strings with the expected text, including the largest uint64_t, zero padding,
 * escapes and a percent sign with no arguments.
 */
#include "support/format.h"

#include <gtest/gtest.h>

#include "support/error.h"

namespace support {
namespace {

TEST(Format, Verbs) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%s:%d", "h", 27781), "h:27781"},
      {Sprintf("%d %d", -5, uint64_t{18446744073709551615u}), "-5 18446744073709551615"},
      {Sprintf("6C/%02X", 5), "6C/05"},
      {Sprintf("%016x", uint64_t{0xabc}), "0000000000000abc"},
      {Sprintf("%q", "a\"b\\c\n"), "\"a\\\"b\\\\c\\n\""},
      {Sprintf("%q", "ü"), "\"ü\""},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%v", Error::New("e")), "e"},
      {Sprintf("%d%%", 7), "7%"},
  };
  // The formatting already happened while the table was built; this loop only compares the
  // results.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace support
