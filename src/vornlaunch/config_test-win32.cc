// The Windows data protection of the remembered password.
#include <gtest/gtest.h>

#include "support/strings.h"
#include "vornlaunch/config.h"

namespace vornlaunch {
namespace {

// Protects and recovers short ASCII, multi-byte UTF-8 and a 1000-byte password under the same
// user.
TEST(ConfigWin32, ProtectedPasswordRoundTrips) {
  for (std::string plain : {std::string("hunter2"), std::string("pässwörd ✓ 密码"), std::string(1000, 'p')}) {
    // The cut is by bytes and may split a character, which matters little in a failure label.
    SCOPED_TRACE(plain.substr(0, 20));
    std::string stored = encodeSecret(plain);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.find(plain), std::string::npos);
    EXPECT_TRUE(support::Base64Decode(stored).has_value());
    EXPECT_EQ(decodeSecret(stored), plain);
  }
}

}  // namespace
}  // namespace vornlaunch
