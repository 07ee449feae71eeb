// The files of a run fetched side by side: up to kMaxDownloadWorkers
// workers take them in list order, and a file waiting for its next try waits
// in a list, not in a worker, so the other files go on arriving meanwhile.
// The first failure ends all of them.
#ifndef UPDATE_DOWNLOAD_QUEUE_H_
#define UPDATE_DOWNLOAD_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "support/context.h"
#include "support/error.h"
#include "update/delta_update.h"
#include "update/retry_policy.h"

namespace update {

// Most downloads that run at the same time.
inline constexpr int kMaxDownloadWorkers = 8;

// Where one file of the queue stands between its tries.
struct queuedFile {
  size_t index = 0;  // in the run's list of files to fetch
  tries t;
  int64_t shown = 0;                     // bytes of this file already counted in the progress
  std::shared_ptr<chunkedFile> chunked;  // its chunked update, once tried
};

// Tries `f` until it is done, fails for good or must wait: then `wait` is
// how long before its next try (zero: no other try follows the error).
using tryFileFn =
    std::function<support::Error(const support::Context& ctx, queuedFile* f, support::Clock::duration* wait)>;
// The error the run ends with when the file at `index` failed with `err`.
using fileFailedFn = std::function<support::Error(size_t index, const support::Error& err)>;

// Runs `tryFile` over the `count` files of a run until every one is done,
// one has failed for good (what `failed` makes of its error comes back) or
// `ctx` ends (its error).
support::Error runDownloadQueue(const support::Context& ctx, size_t count, const tryFileFn& tryFile,
                                const fileFailedFn& failed);

}  // namespace update

#endif  // UPDATE_DOWNLOAD_QUEUE_H_
