#include "update/download_progress.h"

#include <algorithm>

#include "support/format.h"

namespace update {

std::string Megabytes(int64_t bytes) {
  // Cut, not rounded: a file still arriving never shows as its whole size.
  int64_t tenths = std::max<int64_t>(bytes, 0) / 100000;
  if (tenths < 100) return support::Sprintf("%d.%d", tenths / 10, tenths % 10);
  return support::Sprintf("%d", tenths / 10);
}

void downloadProgress::post() {
  // The total stays what the check found: what a chunked build need not
  // fetch counts as done, so the figures add up whatever each file's plan.
  // A build that falls back to the whole file takes its share back; the
  // figures still never step back.
  shown_ = std::min(std::max(shown_, done_ + reused_), std::max<int64_t>(total_, 0));
  double x = static_cast<double>(shown_) / static_cast<double>(total_ > 0 ? total_ : 1);
  if (total_ <= 0) x = 1;
  auto percent = static_cast<int64_t>(100 * x);
  reports_.post(0.05 + 0.9 * x,
                support::Sprintf("Downloading... %d%% (%s / %s MB)", percent, Megabytes(shown_), Megabytes(total_)));
}

void downloadProgress::arrived(int64_t count) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    done_ += count;
    post();
  }
  reports_.deliver();
}

void downloadProgress::planned(int64_t change) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    reused_ -= change;
    post();
  }
  reports_.deliver();
}

}  // namespace update
