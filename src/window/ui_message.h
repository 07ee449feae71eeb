// What the message line under LOGIN holds: which text may replace the shown
// one, and how a text is made to fit the line's area. Window-free, so the
// rules are tested without a window.
#ifndef WINDOW_UI_MESSAGE_H_
#define WINDOW_UI_MESSAGE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace window {

// How much a message matters: a newer message replaces the shown one only
// when it weighs as much or more, or once the player has acted.
enum msgWeight {
  kWeightStatus = 0,    // what the status poll says of the server
  kWeightProgress = 1,  // the steps of a running sign-in
  kWeightProblem = 2,   // a failure or refusal: stays until the player acts
};

class messageLine {
 public:
  // True when `text` now shows (it may equal the text shown before).
  bool offer(std::string_view text, msgWeight weight);
  // The player typed or signed in again: any message may replace the shown one.
  void release() { weight_ = kWeightStatus; }
  // A sign-in ended: its step texts no longer hold the line against the poll.
  void settle() {
    if (weight_ == kWeightProgress) weight_ = kWeightStatus;
  }
  const std::string& text() const { return text_; }
  msgWeight weight() const { return weight_; }

 private:
  std::string text_;
  msgWeight weight_ = kWeightStatus;
};

// The longest path the message line shows whole, in bytes.
inline constexpr size_t kMessagePathMax = 48;

// `text` with every path longer than `max` (a word holding \ or /) cut in
// its middle: its start and its whole last component stay, "..." between.
std::string shortenPaths(std::string_view text, size_t max = kMessagePathMax);

// The message of an update that failed, was cancelled or ran out of time.
std::string updateFailedText(std::string_view error);

}  // namespace window

#endif  // WINDOW_UI_MESSAGE_H_
