/*
 * Runs a list of files through a caller's try function on a bounded set of worker threads. Each
 * worker picks a due retry or the next index under one mutex, which it releases while the try
 * runs. A try that sets a wait puts its file back for later, whereas an error without a wait ends
 * the whole run. The caller blocks until the workers have joined.
 */
#include "update/download_queue.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace update {

using Clock = support::Clock;

support::Error runDownloadQueue(const support::Context& ctx, size_t count, const tryFileFn& tryFile,
                                const fileFailedFn& failedWith) {
  support::Context shared = ctx.WithCancel();
  struct job {
    queuedFile f;
    Clock::time_point at;
  };
  std::mutex mu;
  std::condition_variable changed;
  size_t next = 0;  // files are taken in list order
  std::vector<job> later;
  int running = 0;
  bool failed = false;
  support::Error first;

  auto worker = [&] {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      if (failed || shared.Done()) return;
      auto now = Clock::now();
      auto soonest =
          std::min_element(later.begin(), later.end(), [](const job& a, const job& b) { return a.at < b.at; });
      job j;
      // A due retry goes before a new file, so it need not wait until the list runs out.
      if (soonest != later.end() && soonest->at <= now) {
        j = std::move(*soonest);
        later.erase(soonest);
      } else if (next < count) {
        j.f.index = next++;
      } else if (soonest != later.end() || running > 0) {
        // A file waits for its next try, or one in flight may yet need one.
        auto until = now + support::kPollSlice;
        // Nothing here signals `changed` when the caller's context ends, so a sleep lasts one
        // slice at most before Done() is looked at again.
        if (soonest != later.end()) until = std::min(until, soonest->at);
        changed.wait_until(lock, until);
        continue;
      } else {
        return;
      }
      ++running;
      lock.unlock();

      Clock::duration wait = Clock::duration::zero();
      support::Error err = tryFile(shared, &j.f, &wait);

      lock.lock();
      --running;
      if (err && wait == Clock::duration::zero()) {
        // Only the first final error is kept; later ones may merely stem from the Cancel() below.
        if (!failed) first = failedWith(j.f.index, err);
        failed = true;
        shared.Cancel();
        changed.notify_all();
        return;
      }
      if (wait > Clock::duration::zero()) {
        j.at = Clock::now() + wait;
        later.push_back(std::move(j));
      }
      changed.notify_all();
    }
  };

  size_t workers = std::min<size_t>(count, kMaxDownloadWorkers);
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (size_t i = 0; i < workers; ++i) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  if (failed) return first;
  support::Error e = shared.Err();
  shared.Cancel();  // releases nothing the parent sees: the derived context ends here
  return e;
}

}  // namespace update
