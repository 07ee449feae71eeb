/*
 * Checks that a config without an update site turns both the client's and the launcher's update
 * off.
 */
#include "vornlaunch/updates.h"

#include <gtest/gtest.h>

namespace vornlaunch {
namespace {

TEST(Updates, OffWithoutUpdateSite) {
  Config cfg;  // no URL: updates are off
  EXPECT_EQ(newPatcher(cfg), nullptr);
  update::UpdateResult r;
  // Set beforehand, like updated below, to show that the call resets it.
  r.Checked = 3;
  EXPECT_EQ(runUpdate(support::Context::Background(), cfg, nullptr, &r), update::ErrNoUpdateServer);
  EXPECT_EQ(r.Checked, 0);
  bool updated = true;
  EXPECT_FALSE(runSelfUpdate(support::Context::Background(), cfg, nullptr, &updated));
  EXPECT_FALSE(updated);
}

}  // namespace
}  // namespace vornlaunch
