#include "auth/identity.h"

#include <gtest/gtest.h>

namespace auth {
namespace {

TEST(Identity, NormalizeTrimsAndLowerCasesEveryAlphabet) {
  EXPECT_EQ(NormalizeEmail("  Foo.BAR@Example.COM \t"), "foo.bar@example.com");
  EXPECT_EQ(NormalizeEmail("ÄÖÜ@ΣΙΣ.РФ"), "äöü@σισ.рф");
  // Simple mapping: one code point in, one out (U+0130 maps to plain i).
  EXPECT_EQ(NormalizeEmail("\xC4\xB0@x.y"), "i@x.y");
}

TEST(Identity, ValidateTable) {
  std::string at254 = std::string(254 - 6, 'a') + "@b.com";
  ASSERT_EQ(at254.size(), 254u);
  struct Case {
    std::string in;
    const support::Error* want;  // nullptr = valid
  } cases[] = {
      {"", &ErrEmailRequired},
      {" \t\r\n", &ErrEmailRequired},
      {"a" + at254, &ErrEmailTooLong},
      {at254, nullptr},
      {"Player@Example.COM", nullptr},
      {"  player@example.com  ", nullptr},
      {"pl ayer@example.com", &ErrEmailInvalid},
      {"a@b@example.com", &ErrEmailInvalid},
      {"a@example", &ErrEmailInvalid},
      {"a@example.", &ErrEmailInvalid},
      {"@example.com", &ErrEmailInvalid},
      {"a@.com", &ErrEmailInvalid},  // the dot needs a character before it
      {"a@b.c.d", nullptr},
      {"ü@bücher.de", nullptr},
      {"a\x0b@b.c", nullptr},  // vertical tab is not one of the refused blanks
      {"a@b\f.c", &ErrEmailInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    support::Error err = ValidateEmail(c.in);
    if (c.want) {
      EXPECT_TRUE(err.Is(*c.want)) << err.message();
    } else {
      EXPECT_FALSE(err) << err.message();
    }
  }
  EXPECT_EQ(ErrEmailTooLong.message(), "email must be at most 254 characters");
}

}  // namespace
}  // namespace auth
