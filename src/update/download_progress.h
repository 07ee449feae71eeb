// The progress line of a run's downloads: "Downloading... N% (X / Y MB)",
// counted by many workers at once and shown in the order the figures were
// taken.
#ifndef UPDATE_DOWNLOAD_PROGRESS_H_
#define UPDATE_DOWNLOAD_PROGRESS_H_

#include <cstdint>
#include <mutex>
#include <string>

#include "update/progress.h"
#include "update/report_queue.h"

namespace update {

// A byte count in MB of 10^6 bytes, cut to one decimal below 10 ("0.2",
// "9.9", "815").
std::string Megabytes(int64_t bytes);

class downloadProgress {
 public:
  // `total` is the bytes the check found to fetch; `show` gets each report.
  downloadProgress(int64_t total, ProgressFn show) : total_(total), reports_(std::move(show)) {}

  // Bytes that came over the network, each byte of a file once.
  void arrived(int64_t count);
  // A change of the bytes to fetch: a file's chunked plan fetches less than
  // its size, and takes its share back when it falls back to the whole file.
  void planned(int64_t change);

 private:
  // Queues the figures as they stand; called under mu_.
  void post();

  const int64_t total_;
  // One lock around the count and the queueing of its report: a worker that
  // counted later never shows a smaller figure after one that counted
  // earlier. The reports are shown outside it.
  std::mutex mu_;
  reportQueue reports_;
  int64_t done_ = 0;    // bytes that came over the network, each byte of a file once
  int64_t reused_ = 0;  // bytes chunked builds take from the old files instead
  int64_t shown_ = 0;
};

}  // namespace update

#endif  // UPDATE_DOWNLOAD_PROGRESS_H_
