// One HTTP try of the updater and the policy that decides whether another
// follows: transient or final, the back-off between tries, Retry-After.
#ifndef UPDATE_RETRY_POLICY_H_
#define UPDATE_RETRY_POLICY_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "support/context.h"
#include "support/error.h"

namespace update {

// Times a failed transfer is tried again.
inline constexpr int kMaxRetries = 3;
// The longest wait a server's Retry-After can ask for.
inline constexpr support::Clock::duration kMaxRetryAfter = std::chrono::seconds(30);

// The first wait before a failed try is tried again, each retry doubling it:
// `otherwise`, unless VORN_RETRY_BASE_MS shortens it (tests of the finished
// program).
support::Clock::duration retryBase(support::Clock::duration otherwise = std::chrono::seconds(1));

// How one try of a transfer ended, and whether another may help.
enum class failKind {
  permanent,  // another try cannot help
  transient,  // the network or the server failed for now
  digest,     // the bytes arrived whole but were not the listed ones
  restart,    // the resumed part was refused: start again from zero, at once
};

// How one try of a transfer ended.
struct attempt {
  support::Error err;
  failKind kind = failKind::permanent;
  support::Clock::duration wait{-1};  // the server's Retry-After; negative when absent
  std::string reason;                 // for the retry line
};

// Where one file's tries stand between attempts.
struct tries {
  int retries = 0;
  bool whole = false;  // the next try fetches the whole file, not the rest of a ".part"
  bool digestRetried = false;
  // The site served other bytes than listed once: every later try asks past
  // the caches on the way, for the listed version by name.
  bool fresh = false;
};

// How one try asks.
struct tryMode {
  bool whole = false;  // from zero, not going on from a ".part"
  bool fresh = false;  // past the caches (tries::fresh)
};

// A failure of the answer itself: `status` other than the one wanted, with
// the server's Retry-After text `retry`.
attempt statusFailure(support::Error err, int status, const std::string& retry);
// A failure of the network (`cause`), or the end of the run's context.
attempt transportFailure(const support::Context& ctx, support::Error err, const support::Error& cause);
// Waits `d` unless the context ends first; false when it ended.
bool sleepFor(const support::Context& ctx, support::Clock::duration d);

// Whether a failed try is followed by another, and after what wait: the kind
// of failure, the back-off with its jitter, the server's Retry-After and the
// run's deadline. One per run, shared by its workers.
class retryPolicy {
 public:
  // The first wait, doubled by each retry, and the most retries of one file.
  struct limits {
    support::Clock::duration base;
    int most = 0;
  };
  using Once = std::function<attempt(const tryMode& mode)>;

  // `announce` gets the line of each retry that waits.
  explicit retryPolicy(std::function<void(const std::string&)> announce) : announce_(std::move(announce)) {}

  // Tries `once` until it succeeds or fails for good, waiting between tries.
  support::Error withRetries(const support::Context& ctx, const limits& l, const std::string& name, const Once& once);
  // Tries `once` until it succeeds, fails for good, or must wait before the
  // next try: then `wait` is set and the failed try's error comes back.
  support::Error untilWait(const support::Context& ctx, const limits& l, const std::string& name, tries* t,
                           const Once& once, support::Clock::duration* wait);
  // After the failed try `a`: whether another may follow, and after what
  // `wait` (zero: at once, and always when none follows). Announces the
  // retries that wait.
  bool again(const support::Context& ctx, const limits& l, const std::string& name, tries* t, const attempt& a,
             support::Clock::duration* wait);
  // The retries so far, of every file.
  int retries() const { return retries_.load(); }

 private:
  support::Clock::duration backoff(support::Clock::duration base, int retry);

  std::function<void(const std::string&)> announce_;
  std::atomic<int> retries_{0};
  std::mutex randMu_;
  uint64_t rand_ = 0;
};

}  // namespace update

#endif  // UPDATE_RETRY_POLICY_H_
