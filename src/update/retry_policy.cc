#include "update/retry_policy.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "support/format.h"
#include "support/http.h"
#include "support/strings.h"

namespace update {

using Clock = support::Clock;

namespace {

bool transientStatus(int status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// Retry-After in seconds, up to kMaxRetryAfter; negative when absent or a date.
Clock::duration retryAfter(const std::string& text) {
  auto n = support::ParseUint64(text);
  if (!n) return Clock::duration(-1);
  if (*n >= 30) return kMaxRetryAfter;
  return std::chrono::seconds(*n);
}

// The short reason of a transport error: its text without "GET <url>: ".
std::string transportReason(const support::Error& e) {
  if (e.Is(support::ErrHttpTimeout)) return "the request timed out";
  std::string m = e.message();
  size_t at = m.rfind(": ");
  return at == std::string::npos ? m : m.substr(at + 2);
}

}  // namespace

// A failure of the answer itself: a status other than the one wanted.
attempt statusFailure(support::Error err, int status, const std::string& retry) {
  attempt a;
  a.err = std::move(err);
  a.kind = transientStatus(status) ? failKind::transient : failKind::permanent;
  a.wait = retryAfter(retry);
  a.reason = support::Sprintf("the server answered %d", status);
  return a;
}

// A failure of the network, or the end of the run's context.
attempt transportFailure(const support::Context& ctx, support::Error err, const support::Error& cause) {
  attempt a;
  a.err = std::move(err);
  bool network = cause.Is(support::ErrHttpConnection) || cause.Is(support::ErrHttpTimeout);
  a.kind = network && !ctx.Done() ? failKind::transient : failKind::permanent;
  a.reason = transportReason(cause);
  return a;
}

Clock::duration retryBase(Clock::duration otherwise) {
  if (const char* ms = std::getenv("VORN_RETRY_BASE_MS")) {
    if (auto v = support::ParseUint64(ms)) return std::chrono::milliseconds(*v);
  }
  return otherwise;
}

// Waits `d` unless the context ends first; false when it ended.
bool sleepFor(const support::Context& ctx, Clock::duration d) {
  for (auto end = Clock::now() + d; Clock::now() < end;) {
    if (ctx.Done()) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(support::kPollSlice, end - Clock::now()));
  }
  return !ctx.Done();
}

Clock::duration retryPolicy::backoff(Clock::duration base, int retry) {
  uint64_t x;
  {
    std::lock_guard<std::mutex> lock(randMu_);
    if (rand_ == 0) rand_ = (static_cast<uint64_t>(std::random_device()()) << 32 | std::random_device()()) | 1;
    rand_ ^= rand_ << 13;
    rand_ ^= rand_ >> 7;
    rand_ ^= rand_ << 17;
    x = rand_;
  }
  // Between 0.75 and 1.25 times the doubled base: workers that failed
  // together do not all come back at the same moment.
  double jitter = 0.75 + 0.5 * static_cast<double>(x >> 11) / static_cast<double>(1ull << 53);
  auto wait = std::chrono::duration<double>(base) * static_cast<double>(1 << retry) * jitter;
  return std::chrono::duration_cast<Clock::duration>(wait);
}

bool retryPolicy::again(const support::Context& ctx, const limits& l, const std::string& name, tries* t,
                        const attempt& a, Clock::duration* wait) {
  *wait = Clock::duration::zero();
  // A refused resume: from zero, at once. (Only a resumed try can be refused.)
  if (a.kind == failKind::restart) {
    t->whole = true;
    return true;
  }
  if (a.kind == failKind::permanent || ctx.Done()) return false;
  if (a.kind == failKind::digest) {
    // Once: a cache at the edge may have served a stale copy.
    if (t->digestRetried) return false;
    t->digestRetried = true;
    t->whole = true;
    t->fresh = true;
  }
  if (t->retries >= l.most) return false;
  Clock::duration d = a.wait >= Clock::duration::zero() ? a.wait : backoff(l.base, t->retries);
  if (auto deadline = ctx.Deadline(); deadline && Clock::now() + d >= *deadline) return false;
  ++t->retries;
  ++retries_;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d + std::chrono::milliseconds(500)).count();
  announce_(support::Sprintf("Retrying %s in %d s: %s", name, seconds, a.reason));
  *wait = d;
  return true;
}

support::Error retryPolicy::untilWait(const support::Context& ctx, const limits& l, const std::string& name, tries* t,
                                      const Once& once, Clock::duration* wait) {
  *wait = Clock::duration::zero();
  for (;;) {
    attempt a = once(tryMode{t->whole, t->fresh});
    // A try from zero starts a partial file of its own: should it break, the
    // next try goes on from there.
    t->whole = false;
    if (!a.err) return support::Error();
    if (!again(ctx, l, name, t, a, wait) || *wait > Clock::duration::zero()) return a.err;
  }
}

support::Error retryPolicy::withRetries(const support::Context& ctx, const limits& l, const std::string& name,
                                        const Once& once) {
  tries t;
  for (;;) {
    Clock::duration wait;
    support::Error e = untilWait(ctx, l, name, &t, once, &wait);
    if (wait == Clock::duration::zero() || !sleepFor(ctx, wait)) return e;
  }
}

}  // namespace update
