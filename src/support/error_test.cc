/*
 * Checks that Is and cause go by identity, not by text, through errors built with Errorf.
 */
#include "support/error.h"

#include <gtest/gtest.h>

#include "support/format.h"

namespace support {
namespace {

TEST(Error, IdentityThroughTheCauseChain) {
  const Error sentinel = Error::New("boom");
  Error wrapped = Errorf("layer two: %w", Errorf("layer one: %w", sentinel));
  EXPECT_EQ(wrapped.message(), "layer two: layer one: boom");
  EXPECT_TRUE(wrapped.Is(sentinel));
  EXPECT_FALSE(wrapped.Is(Error::New("boom")));  // same text, other value
  // %v puts in only the text and links no cause, where %w does both.
  EXPECT_FALSE(Errorf("no cause: %v", sentinel).Is(sentinel));
  EXPECT_TRUE(Error().ok());
  EXPECT_EQ(Errorf("%w: extra", sentinel).cause(), sentinel);
}

}  // namespace
}  // namespace support
