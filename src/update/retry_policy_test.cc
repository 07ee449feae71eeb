// The retry decision after a failed answer: the server's Retry-After in its
// forms, the cap on it, the back-off where it says nothing usable, and the
// run's deadline.
#include "update/retry_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace update {
namespace {

using namespace std::chrono_literals;
using support::Clock;

TEST(RetryPolicy, RetryAfter) {
  const std::string backoff = "Retrying f in 1 s: the server answered ";
  struct Case {
    const char* name;
    int status;
    std::string retryAfter;
    Clock::duration deadline;  // of the run, from now; zero: none
    bool again;
    Clock::duration least, most;  // the wait chosen
    std::string line;             // announced; "" when none
  } cases[] = {
      {"one second", 503, "1", 0s, true, 1s, 1s, "Retrying f in 1 s: the server answered 503"},
      {"at once", 503, "0", 0s, true, 0s, 0s, "Retrying f in 0 s: the server answered 503"},
      {"a larger number", 429, "12", 0s, true, 12s, 12s, "Retrying f in 12 s: the server answered 429"},
      {"just below the cap", 503, "29", 0s, true, 29s, 29s, "Retrying f in 29 s: the server answered 503"},
      {"the cap", 503, "30", 0s, true, 30s, 30s, "Retrying f in 30 s: the server answered 503"},
      {"over the cap", 503, "3600", 0s, true, 30s, 30s, "Retrying f in 30 s: the server answered 503"},
      {"too large for a number", 503, "99999999999999999999", 0s, true, 750ms, 1250ms, backoff + "503"},
      // The date form is not followed: the back-off decides.
      {"an HTTP date", 503, "Wed, 21 Oct 2015 07:28:00 GMT", 0s, true, 750ms, 1250ms, backoff + "503"},
      {"absent", 502, "", 0s, true, 750ms, 1250ms, backoff + "502"},
      {"negative", 503, "-1", 0s, true, 750ms, 1250ms, backoff + "503"},
      {"a fraction", 503, "1.5", 0s, true, 750ms, 1250ms, backoff + "503"},
      {"spaces around", 503, " 5 ", 0s, true, 750ms, 1250ms, backoff + "503"},
      {"words", 503, "soon", 0s, true, 750ms, 1250ms, backoff + "503"},
      // A wait that would pass the run's deadline is not taken.
      {"past the deadline", 503, "20", 10s, false, 0s, 0s, ""},
      {"within the deadline", 503, "5", 60s, true, 5s, 5s, "Retrying f in 5 s: the server answered 503"},
      // Only a status that may change is tried again, whatever it asks for.
      {"not transient", 404, "1", 0s, false, 0s, 0s, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    retryPolicy policy([&](const std::string& line) { lines.push_back(line); });
    attempt a = statusFailure(support::Error::New("download f: server returned"), c.status, c.retryAfter);
    support::Context ctx = c.deadline > 0s ? support::Context::Background().WithTimeout(c.deadline)
                                           : support::Context::Background().WithCancel();
    tries t;
    Clock::duration wait = -1s;
    EXPECT_EQ(policy.again(ctx, {1s, kMaxRetries}, "f", &t, a, &wait), c.again);
    EXPECT_GE(wait, c.least);
    EXPECT_LE(wait, c.most);
    EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>() : std::vector<std::string>{c.line});
    EXPECT_EQ(t.retries, c.again ? 1 : 0);
    EXPECT_EQ(policy.retries(), c.again ? 1 : 0);
    ctx.Cancel();
  }
}

// The retries of one file stop at the most allowed, a Retry-After or not.
TEST(RetryPolicy, RetryAfterCountsAgainstTheMost) {
  retryPolicy policy([](const std::string&) {});
  attempt a = statusFailure(support::Error::New("busy"), 503, "0");
  tries t;
  Clock::duration wait;
  for (int i = 0; i < kMaxRetries; ++i)
    EXPECT_TRUE(policy.again(support::Context::Background(), {1s, kMaxRetries}, "f", &t, a, &wait));
  EXPECT_FALSE(policy.again(support::Context::Background(), {1s, kMaxRetries}, "f", &t, a, &wait));
  EXPECT_EQ(wait, Clock::duration::zero());
  EXPECT_EQ(policy.retries(), kMaxRetries);
}

}  // namespace
}  // namespace update
