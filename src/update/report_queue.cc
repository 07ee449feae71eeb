#include "update/report_queue.h"

namespace update {

void reportQueue::post(double fraction, std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  queued_.emplace_back(fraction, std::move(text));
}

void reportQueue::deliver() {
  std::unique_lock<std::mutex> lock(mu_);
  if (delivering_) return;
  delivering_ = true;
  while (!queued_.empty()) {
    std::pair<double, std::string> r = std::move(queued_.front());
    queued_.pop_front();
    lock.unlock();
    if (sink_) sink_(r.first, r.second);
    lock.lock();
  }
  // Under the lock: a report queued after this is handed on by its own caller.
  delivering_ = false;
}

}  // namespace update
