// Progress reports of many download workers, handed on in the order their
// figures were taken, without holding up the workers that took them.
#ifndef UPDATE_REPORT_QUEUE_H_
#define UPDATE_REPORT_QUEUE_H_

#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "update/progress.h"

namespace update {

// Showing a report can be slow (a line written to a console or a pipe, a
// message to a window). A worker that had to wait for it, with the others
// queued behind the same lock, would leave the network idle; here one worker
// at a time hands on what has queued up while the rest go on fetching.
class reportQueue {
 public:
  explicit reportQueue(ProgressFn sink) : sink_(std::move(sink)) {}

  // Queues a report. Calls made under one lock of the caller's keep its order.
  void post(double fraction, std::string text);
  // Hands on every queued report, unless another thread is already doing so:
  // that one then hands on this caller's reports too, before it returns.
  void deliver();

 private:
  ProgressFn sink_;
  std::mutex mu_;  // guards what follows
  std::deque<std::pair<double, std::string>> queued_;
  bool delivering_ = false;
};

}  // namespace update

#endif  // UPDATE_REPORT_QUEUE_H_
