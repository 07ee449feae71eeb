// Byte ranges of one file on the update site over the updater's HTTP client:
// every answer must be a 206 naming exactly the bytes asked for, and a
// transfer the network breaks goes on from the first byte not delivered,
// after the waits of the updater's retry policy.
#ifndef UPDATE_HTTP_RANGE_FETCHER_H_
#define UPDATE_HTTP_RANGE_FETCHER_H_

#include <cstdint>
#include <functional>
#include <string>

#include "support/context.h"
#include "support/error.h"
#include "support/http.h"
#include "update/range_fetcher.h"
#include "update/retry_policy.h"

namespace update {

class HttpRangeFetcher : public RangeFetcher {
 public:
  // Decides whether a failed try may be followed by another, and waits for
  // it; false: give up (the try's error is then returned).
  using Retry = std::function<bool(const attempt& failed)>;
  // Hears every body byte that came over the network.
  using Counter = std::function<void(uint64_t bytes)>;

  // `url` names a file of `fileSize` bytes.
  HttpRangeFetcher(support::HttpClient& client, const support::Context& ctx, std::string url, uint64_t fileSize,
                   Retry retry, Counter counter);

  // An answer that is not the range asked for (a 200, another range, more
  // bytes, a status that another try cannot mend) fails with ErrDeltaFailed.
  support::Error Fetch(uint64_t offset, uint64_t length, const Deliver& deliver) override;

 private:
  support::HttpClient& client_;
  const support::Context& ctx_;
  std::string url_;
  uint64_t fileSize_;
  Retry retry_;
  Counter counter_;
};

}  // namespace update

#endif  // UPDATE_HTTP_RANGE_FETCHER_H_
