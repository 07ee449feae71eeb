#include <gtest/gtest.h>

#include "vornlaunch/config.h"

namespace vornlaunch {
namespace {

// Without a per-user protection service nothing is stored: no readable or reversible form.
TEST(ConfigPosix, PasswordIsNeverStored) {
  EXPECT_EQ(encodeSecret("hunter2"), "");
  EXPECT_EQ(encodeSecret(std::string(1000, 'p')), "");
}

}  // namespace
}  // namespace vornlaunch
