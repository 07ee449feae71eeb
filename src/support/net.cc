// What the connection and the listener share: "host:port" split, the
// resolver raced against a deadline, and the deadline arithmetic.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "support/format.h"
#include "support/net.h"
#include "support/net_internal.h"
#include "support/strings.h"

namespace support {

const Error ErrTimeout = Error::New("i/o timeout");
const Error ErrConnRefused = Error::New("connection refused");

Error SplitHostPort(std::string_view addr, std::string* host, uint16_t* port) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return Errorf("address %s: missing port", addr);
  std::string_view h = addr.substr(0, colon);
  std::string_view p = addr.substr(colon + 1);
  // "[::1]:80" splits at its last colon into "[::1]" and "80", and then the brackets come off.
  // ":80" leaves an empty host.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  std::optional<uint64_t> n = ParseUint64(p);
  // Port 0 passes. The outputs are set after this check, so a failure leaves them as they were.
  if (!n || *n > 65535) return Errorf("address %s: invalid port", addr);
  *host = std::string(h);
  *port = static_cast<uint16_t>(*n);
  return Error();
}

namespace netinternal {

Error RunUntil(const Context& ctx, Clock::time_point deadline, std::function<void()> work) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Both threads share ownership, because the caller may return while the detached thread still
  // has to set done.
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work)] {
    work();
    std::lock_guard<std::mutex> lock(shared->mu);
    shared->done = true;
    shared->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(shared->mu);
  for (;;) {
    // Checked before the Context and the deadline, so finished work counts even when it ends late.
    if (shared->done) return Error();
    if (Error err = ctx.Err()) return err;
    auto now = Clock::now();
    if (now >= deadline) return ErrTimeout;
    auto wait = deadline - now;
    // The Context's end does not signal cv, so the wait is cut into slices and ctx is asked again
    // each round.
    if (wait > kPollSlice) wait = kPollSlice;
    shared->cv.wait_for(lock, wait);
  }
}

Clock::time_point PartialDeadline(Clock::time_point deadline, size_t left) {
  if (left <= 1) return deadline;
  auto now = Clock::now();
  auto share = (deadline - now) / static_cast<int64_t>(left);
  // Too small a share would fail a slow first address that would have answered.
  constexpr auto kMinShare = std::chrono::seconds(2);
  // With 9 s left for 3 addresses the next one gets 3 s; with 3 s left its share of 1 s is raised
  // to 2 s; with 1 s left it gets that 1 s.
  if (share < kMinShare) share = std::min<Clock::duration>(kMinShare, deadline - now);
  return now + share;
}

int SliceMillis(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  if (left > kPollSlice) return static_cast<int>(kPollSlice.count());
  // Rounded up, so 0.3 ms gives 1; a 0 would tell connectOne that the deadline had passed.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(ms);
}

Error Resolve(const Context& ctx, Clock::time_point deadline, const std::string& host, uint16_t port, bool passive,
              std::vector<SockAddr>* out) {
  if (SockAddr a; numericAddr(host, port, &a)) {
    out->assign(1, a);
    return Error();
  }
  struct Result {
    Error err;
    std::vector<SockAddr> addrs;
  };
  auto result = std::make_shared<Result>();
  Error err = RunUntil(
      ctx, deadline, [result, host, port, passive] { result->err = lookupAddrs(host, port, passive, &result->addrs); });
  // Read just when RunUntil saw the work done; after a timeout the worker may still be writing to
  // result.
  if (!err) err = result->err;
  if (!err && result->addrs.empty()) err = Error::New("no such host");
  if (err) return Errorf("lookup %s: %w", host, err);
  *out = std::move(result->addrs);
  return Error();
}

}  // namespace netinternal

}  // namespace support
