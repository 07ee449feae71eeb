/*
 * Checks that progressReceiver passes on a repeated text once, even when four threads report it
 * together.
 */
#include "update/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace update {
namespace {

TEST(ProgressReceiver, UnderConcurrentCalls) {
  std::atomic<int> posts{0};
  progressReceiver recv([&](const std::string&) { ++posts; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) recv(0.1, "Downloading");
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(posts.load(), 1);
  recv(0.2, "Verifying");
  // Only the latest text is remembered, so this one counts as new again: 1 + 2 = 3.
  recv(0.3, "Downloading");
  EXPECT_EQ(posts.load(), 3);
}

}  // namespace
}  // namespace update
