// One HTTP try of the updater and the policy that decides whether another
// follows: transient or final, the back-off between tries, Retry-After.
#ifndef UPDATE_FETCH_H_
#define UPDATE_FETCH_H_

#include <string>

#include "support/context.h"
#include "support/error.h"
#include "update/patcher.h"

namespace update {

// How one try of a transfer ended, and whether another may help.
enum class failKind {
  permanent,  // another try cannot help
  transient,  // the network or the server failed for now
  digest,     // the bytes arrived whole but were not the listed ones
  restart,    // the resumed part was refused: start again from zero, at once
};

struct Patcher::attempt {
  support::Error err;
  failKind kind = failKind::permanent;
  support::Clock::duration wait{-1};  // the server's Retry-After; negative when absent
  std::string reason;                 // for the retry line
};

// A failure of the answer itself: `status` other than the one wanted, with
// the server's Retry-After text `retry`.
Patcher::attempt statusFailure(support::Error err, int status, const std::string& retry);
// A failure of the network (`cause`), or the end of the run's context.
Patcher::attempt transportFailure(const support::Context& ctx, support::Error err, const support::Error& cause);
// Waits `d` unless the context ends first; false when it ended.
bool sleepFor(const support::Context& ctx, support::Clock::duration d);

}  // namespace update

#endif  // UPDATE_FETCH_H_
