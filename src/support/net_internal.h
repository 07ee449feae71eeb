// Pieces shared by the two platform sides of support/net.h.
#ifndef SUPPORT_NET_INTERNAL_H_
#define SUPPORT_NET_INTERNAL_H_

#include <chrono>
#include <functional>
#include <string>

#include "support/context.h"
#include "support/error.h"

namespace support::netinternal {

// Runs `work` on a thread of its own and waits until it is done, `deadline`
// passes (ErrTimeout) or `ctx` ends (its error). The resolver cannot be
// interrupted, so an abandoned `work` runs on alone: it must own everything it touches.
Error RunUntil(const Context& ctx, Clock::time_point deadline, std::function<void()> work);

// The time each of `left` remaining addresses may take, as a client spreads a
// connect deadline over a name with several addresses.
Clock::time_point PartialDeadline(Clock::time_point deadline, size_t left);

// Milliseconds to wait in one slice before `deadline`, rounded up, at most one slice.
int SliceMillis(Clock::time_point deadline);

}  // namespace support::netinternal

#endif  // SUPPORT_NET_INTERNAL_H_
