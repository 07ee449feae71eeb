// How an update run reports its progress to whoever shows it: the command
// line's lines, the window's message line.
#ifndef UPDATE_PROGRESS_H_
#define UPDATE_PROGRESS_H_

#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace update {

// Receives (fraction 0..1, short text). Calls never overlap: the patcher serialises them.
using ProgressFn = std::function<void(double fraction, const std::string& text)>;
// Receives a line about a transfer that is tried again; serialised with ProgressFn.
using NoticeFn = std::function<void(const std::string& text)>;

// Passes each new progress text to `sink` once: a run repeats its texts for
// every file and every chunk. Safe to call from several threads at once.
class progressReceiver {
 public:
  explicit progressReceiver(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}
  void operator()(double, const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    if (text == last_) return;
    last_ = text;
    sink_(text);
  }

 private:
  std::mutex mu_;
  std::string last_;
  std::function<void(const std::string&)> sink_;
};

}  // namespace update

#endif  // UPDATE_PROGRESS_H_
