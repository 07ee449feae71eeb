/*
 * Pins the text helpers to fixed inputs and results. Number parsing is tried at the edges of its
 * range, escaping with a table of valid and malformed UTF-8, and the Base64 and UTF-16 pairs by
 * converting there and back. The tests share no state and can run in any order.
 */
#include "support/strings.h"

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(Strings, TrimLowerAndNumbers) {
  EXPECT_EQ(TrimSpace("\xC2\xA0 x y\t\r\n\xE3\x80\x80"), "x y");
  EXPECT_EQ(TrimSpace("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");  // a byte-order mark is not white space
  EXPECT_EQ(ToLower("ÀÉÎ ΣΑ Ǆ \xFF"), "àéî σα ǆ \xFF");
  EXPECT_EQ(ParseInt64("+12"), 12);
  EXPECT_EQ(ParseInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(ParseInt64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(ParseInt64("12kb"), std::nullopt);
  EXPECT_EQ(ParseInt64(" 1"), std::nullopt);
  EXPECT_EQ(ParseUint64("+1"), std::nullopt);
}

TEST(Strings, EscapeControls) {
  // Some literals are split after a hex escape, because the escape would otherwise swallow the
  // digits that follow, as in "\x9B" before "31m".
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Vorn Dev Server 1.4.2 (C:\\Games\\Vorn)", "Vorn Dev Server 1.4.2 (C:\\Games\\Vorn)"},
      {"Wüste 砂漠 😀 \xEF\xBF\xBD \xC2\xA0", "Wüste 砂漠 😀 \xEF\xBF\xBD \xC2\xA0"},  // printable UTF-8, U+FFFD too
      {"\x1b[2J\x1b[1;1Hok", "\\x1b[2J\\x1b[1;1Hok"},
      {"a\nb\rc\td\a\b\x7f", "a\\nb\\rc\\td\\x07\\x08\\x7f"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\xC2\x9B"
       "31m \xC2\x80 \xC2\x9F",
       "\\u009b31m \\u0080 \\u009f"},  // C1 controls
      {"\x9B"
       "31m \xFF \xC0\xAF \xED\xA0\x80",
       "\\x9b31m \\xff \\xc0\\xaf \\xed\\xa0\\x80"},  // not UTF-8
      {"cut \xE2\x82", "cut \\xe2\\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeControls(c.in), c.want);
  }
}

TEST(Strings, Base64AndUtf16RoundTrip) {
  // Lengths 0 to 3 cover each padding case; the explicit 3 keeps the leading NUL in the text.
  for (std::string s : {std::string(""), std::string("a"), std::string("ab"), std::string("abc"),
                        std::string("\0\xff\x10", 3), std::string(1000, 'x')}) {
    auto back = Base64Decode(Base64Encode(s));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(Base64Encode("hello"), "aGVsbG8=");
  EXPECT_FALSE(Base64Decode("aGVsbG8").has_value());
  EXPECT_FALSE(Base64Decode("a$==").has_value());
  std::string text = "a€😀";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  // One unit each for "a" and "€", two for the emoji.
  EXPECT_EQ(Utf8ToUtf16(text).size(), 4u);
}

}  // namespace
}  // namespace support
