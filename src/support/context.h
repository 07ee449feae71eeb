// Cancellation and deadline carried through every wait of the program: a
// network exchange, an update run, a download. A Context is a cheap handle;
// copies share state. Derived contexts end when their parent ends. Cancel()
// is safe from any thread; waits observe it by polling Done() in short slices.
#ifndef SUPPORT_CONTEXT_H_
#define SUPPORT_CONTEXT_H_

#include <chrono>
#include <memory>
#include <optional>

#include "support/error.h"

namespace support {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices this long so a cancelled Context is seen quickly.
inline constexpr std::chrono::milliseconds kPollSlice{50};

// "context canceled" and "context deadline exceeded", compared by identity.
extern const Error ErrCanceled;
extern const Error ErrDeadlineExceeded;

class Context {
 public:
  // A context that never ends.
  static Context Background();

  // A child that also ends at `deadline` (the earlier of it and the parent's).
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const;
  // A child that can be cancelled on its own; cancelling it leaves the parent running.
  Context WithCancel() const;

  // Ends this context and every context derived from it.
  void Cancel() const;

  bool Done() const { return !Err().ok(); }
  // No error while running; ErrCanceled or ErrDeadlineExceeded once ended.
  Error Err() const;
  // The earliest deadline of this context and its parents.
  std::optional<Clock::time_point> Deadline() const;
  // Time left before the deadline (zero once passed), or `fallback` without a deadline.
  Clock::duration Remaining(Clock::duration fallback) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace support

#endif  // SUPPORT_CONTEXT_H_
