/*
 * Checks how cancellation and deadlines pass from parent to child, without sleeping.
 */
#include "support/context.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/error.h"

namespace support {
namespace {

TEST(Context, DeadlinesAndCancellation) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Deadline().has_value());
  Context parent = bg.WithCancel();
  Context child = parent.WithTimeout(std::chrono::hours(1));
  EXPECT_FALSE(child.Done());
  // The join puts the cancellation before the checks that follow, so they do not depend on timing.
  std::thread([&] { parent.Cancel(); }).join();
  EXPECT_TRUE(child.Err().Is(ErrCanceled));
  EXPECT_FALSE(bg.Done());

  // A negative timeout sets the deadline before now: the context starts out ended, and Remaining
  // gives zero, not the 5 s fallback.
  Context past = bg.WithTimeout(std::chrono::milliseconds(-1));
  EXPECT_TRUE(past.Err().Is(ErrDeadlineExceeded));
  EXPECT_EQ(past.Remaining(std::chrono::seconds(5)), Clock::duration::zero());
  // A child cannot outlive its parent's deadline.
  Context soon = bg.WithTimeout(std::chrono::seconds(1));
  EXPECT_LE(soon.WithTimeout(std::chrono::hours(1)).Remaining(std::chrono::hours(2)), std::chrono::seconds(1));
}

}  // namespace
}  // namespace support
