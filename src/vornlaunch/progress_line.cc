#include "vornlaunch/progress_line.h"

#include <chrono>
#include <cstdlib>

#include "support/format.h"
#include "support/strings.h"
#include "vornlaunch/eventlog.h"

namespace vornlaunch {

namespace {

constexpr const char kDownloading[] = "Downloading...";
// Downloads take this part of the fraction, after the check's 0.05.
constexpr double kDownloadFrom = 0.05, kDownloadSpan = 0.9;
// Less than this gives a speed that jumps about.
constexpr auto kSteadyAfter = std::chrono::milliseconds(1000);

// The total MB of a download text, or a negative number.
double totalMB(const std::string& text) {
  size_t slash = text.rfind(" / ");
  if (slash == std::string::npos) return -1;
  return std::strtod(text.c_str() + slash + 3, nullptr);
}

}  // namespace

std::string clockText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds >= 3600) return support::Sprintf("%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return support::Sprintf("%d:%02d", seconds / 60, seconds % 60);
}

std::string progressLine::Line(double fraction, const std::string& text, support::Clock::time_point now) {
  if (progressPhase(text) != kDownloading) {
    started_ = false;
    return text;
  }
  double x = (fraction - kDownloadFrom) / kDownloadSpan;
  if (!started_) {
    started_ = true;
    startFraction_ = x;
    startAt_ = now;
    return text;
  }
  std::chrono::duration<double> elapsed = now - startAt_;
  double rate = (x - startFraction_) / elapsed.count();  // of the whole, per second
  double total = totalMB(text);
  if (now - startAt_ < kSteadyAfter || rate <= 0 || total < 0) return text;
  double speed = rate * total;
  std::string speedText =
      speed < 10 ? support::Sprintf("%d.%d MB/s", static_cast<int64_t>(speed), static_cast<int64_t>(speed * 10) % 10)
                 : support::Sprintf("%d MB/s", static_cast<int64_t>(speed));
  auto left = static_cast<int64_t>((1 - x) / rate + 0.5);
  return support::Sprintf("%s, %s, %s left", text, speedText, clockText(left));
}

}  // namespace vornlaunch
