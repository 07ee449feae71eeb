// An update's progress as one line a terminal redraws in place: the
// patcher's text, and while files arrive their speed and the time left.
#ifndef VORNLAUNCH_PROGRESS_LINE_H_
#define VORNLAUNCH_PROGRESS_LINE_H_

#include <string>

#include "support/context.h"

namespace vornlaunch {

class progressLine {
 public:
  // The line for a report at `now`. A download text ("Downloading... 42%
  // (12.3 / 815 MB)") gains the speed since the downloads began and the
  // time left at that speed, once there is enough to go by.
  std::string Line(double fraction, const std::string& text, support::Clock::time_point now);

 private:
  bool started_ = false;
  double startFraction_ = 0;
  support::Clock::time_point startAt_;
};

// "2:05" for 125 seconds, "1:02:03" from an hour on.
std::string clockText(int64_t seconds);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_PROGRESS_LINE_H_
