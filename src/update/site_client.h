// How the jobs of an update run reach the site: one HTTP client shared by
// all of them, and the retry policy with the run's limits.
#ifndef UPDATE_SITE_CLIENT_H_
#define UPDATE_SITE_CLIENT_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "support/context.h"
#include "support/error.h"
#include "support/http.h"
#include "update/retry_policy.h"

namespace update {

// The run's one HTTP client, made when first needed, and its retry policy
// with the run's limits as they are at the time (the self-update asks for
// its list without retries and for its program with them).
using clientFn = std::function<support::HttpClient&()>;
using retriesFn =
    std::function<support::Error(const support::Context& ctx, const std::string& name, const retryPolicy::Once& once)>;

// The client of one run: the one it was given, or one it makes when first
// needed (600 s per request) and shares between its jobs.
class sharedClient {
 public:
  // `given` is read when the client is needed, not copied: a run's settings
  // are filled in after it is made.
  explicit sharedClient(const std::shared_ptr<support::HttpClient>& given) : given_(given) {}
  support::HttpClient& get();

 private:
  const std::shared_ptr<support::HttpClient>& given_;
  std::mutex mu_;
  std::shared_ptr<support::HttpClient> own_;
};

}  // namespace update

#endif  // UPDATE_SITE_CLIENT_H_
