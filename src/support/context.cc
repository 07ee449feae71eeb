/*
 * Keeps each context as a state linked to its parent's. Cancel marks one state only; Err and
 * Deadline walk from a context up to the root, so a child sees its parent's end and the parent
 * never sees the child's.
 */
#include "support/context.h"

#include <atomic>

namespace support {

const Error ErrCanceled = Error::New("context canceled");
const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

// A child shares ownership of its parent, so the chain stays walkable after the parent's handles
// are gone. Only canceled changes once a state is in use, hence the one atomic.
struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;
  std::atomic<bool> canceled{false};
};

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithDeadline(Clock::time_point deadline) const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  s->deadline = deadline;
  return Context(s);
}

Context Context::WithTimeout(Clock::duration timeout) const { return WithDeadline(Clock::now() + timeout); }

Context Context::WithCancel() const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  return Context(s);
}

void Context::Cancel() const { state_->canceled.store(true, std::memory_order_release); }

Error Context::Err() const {
  auto now = Clock::now();
  for (const State* s = state_.get(); s; s = s->parent.get()) {
    // The nearest ended state decides the error, and within one state cancellation comes before a
    // passed deadline.
    if (s->canceled.load(std::memory_order_acquire)) return ErrCanceled;
    if (s->deadline && now >= *s->deadline) return ErrDeadlineExceeded;
  }
  return Error();
}

std::optional<Clock::time_point> Context::Deadline() const {
  std::optional<Clock::time_point> best;
  for (const State* s = state_.get(); s; s = s->parent.get()) {
    if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
  }
  return best;
}

Clock::duration Context::Remaining(Clock::duration fallback) const {
  auto d = Deadline();
  if (!d) return fallback;
  auto left = *d - Clock::now();
  // A deadline already 1 ms past gives zero, so no caller gets a negative wait.
  return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

}  // namespace support
