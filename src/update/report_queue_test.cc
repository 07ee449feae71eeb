// Progress reports of the download workers: shown in the order their figures
// were taken, every one of them, and never holding up the downloads.
#include "update/report_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/format.h"
#include "update/patcher.h"
#include "update/patcher_test_util.h"

namespace update {
namespace {

using namespace std::chrono_literals;
using support::Clock;
using testutil::PatcherSite;
using testutil::siteLine;

TEST(ReportQueue, EveryReportInOrderWhileOneThreadShowsThem) {
  std::vector<int> shown;
  std::atomic<bool> release{false};
  reportQueue q([&](double, const std::string& text) {
    // The first report is slow to show: the others queue up meanwhile.
    while (shown.empty() && !release) std::this_thread::sleep_for(1ms);
    shown.push_back(std::stoi(text));
  });
  std::mutex order;  // what the patcher's count lock does: posts in the order of the figures
  int next = 0;
  auto worker = [&] {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard<std::mutex> lock(order);
        q.post(0, std::to_string(next++));
      }
      q.deliver();
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(worker);
  // Every poster but the one showing the first report got through.
  auto until = Clock::now() + 20s;
  while (Clock::now() < until) {
    std::lock_guard<std::mutex> lock(order);
    if (next >= 600) break;
  }
  release = true;
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(shown.size(), 800u);
  for (int i = 0; i < 800; ++i) ASSERT_EQ(shown[i], i);
}

// The run against the test site, its tests named after this file.
class ReportQueueSite : public PatcherSite {};

// A display that is slow to take a report (a console, a pipe nobody reads
// for a moment) holds up the worker that shows it, not the other downloads.
TEST_F(ReportQueueSite, ASlowProgressDisplayHoldsUpNoOtherDownload) {
  constexpr int kFiles = 12;
  std::string m;
  for (int i = 0; i < kFiles; ++i) m += siteLine("ok", 40000, support::Sprintf("f%02d", i));
  auto p = patcher(m);
  bool held = false;
  int arrived = 0;
  p->Progress = [&](double, const std::string& text) {
    if (held || text.rfind("Downloading...", 0) != 0) return;
    held = true;
    // The worker that shows this is stuck here; every other file must still arrive.
    for (auto until = Clock::now() + 15s; Clock::now() < until && arrived < kFiles - 1;) {
      std::this_thread::sleep_for(10ms);
      arrived = 0;
      for (int i = 0; i < kFiles; ++i) arrived += exists(support::Sprintf("ok/40000/f%02d", i));
    }
  };
  UpdateResult r;
  ASSERT_FALSE(p->Run(support::Context::Background(), &r));
  EXPECT_TRUE(held);
  EXPECT_GE(arrived, kFiles - 1);
  EXPECT_EQ(r.Updated, kFiles);
}

}  // namespace
}  // namespace update
