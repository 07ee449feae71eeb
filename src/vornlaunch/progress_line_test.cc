/*
 * Feeds a progressLine the reports of one update with made-up clock times, so nothing here waits.
 * The reports go to one object in order, because each speed is measured from the first download
 * report.
 */
#include "vornlaunch/progress_line.h"

#include <gtest/gtest.h>

namespace vornlaunch {
namespace {

TEST(ProgressLine, SpeedAndTimeLeftWhileFilesArrive) {
  progressLine p;
  auto t0 = support::Clock::now();
  auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
  // Maps the downloaded share to the overall fraction: 0.2 becomes 0.23, which Line turns back
  // into 0.2.
  auto frac = [](double x) { return 0.05 + 0.9 * x; };
  EXPECT_EQ(p.Line(0.01, "Checking for updates...", at(0)), "Checking for updates...");
  // The first download report only sets the baseline, so its text comes back unchanged.
  EXPECT_EQ(p.Line(frac(0), "Downloading... 0% (0.0 / 100 MB)", at(0)), "Downloading... 0% (0.0 / 100 MB)");
  // Too soon for a steady speed.
  EXPECT_EQ(p.Line(frac(0.01), "Downloading... 1% (1.0 / 100 MB)", at(500)), "Downloading... 1% (1.0 / 100 MB)");
  // 20 MB in 4 s: 5 MB/s, 80 MB left: 16 s.
  EXPECT_EQ(p.Line(frac(0.2), "Downloading... 20% (20 / 100 MB)", at(4000)),
            "Downloading... 20% (20 / 100 MB), 5.0 MB/s, 0:16 left");
  // 60 MB in 4 s: 15 MB/s.
  EXPECT_EQ(p.Line(frac(0.6), "Downloading... 60% (60 / 100 MB)", at(4000)),
            "Downloading... 60% (60 / 100 MB), 15 MB/s, 0:03 left");
  EXPECT_EQ(p.Line(0.95, "Verifying...", at(9000)), "Verifying...");
}

TEST(ProgressLine, ClockText) {
  EXPECT_EQ(clockText(0), "0:00");
  EXPECT_EQ(clockText(125), "2:05");
  EXPECT_EQ(clockText(3723), "1:02:03");
  // Negative seconds are clamped to zero.
  EXPECT_EQ(clockText(-4), "0:00");
}

}  // namespace
}  // namespace vornlaunch
