// One file fetched into its checked partial file (partial_file.h) and put in
// place, whole or going on from an earlier try; and the writer that batches
// the small writes of a transfer.
#ifndef UPDATE_TRANSFER_H_
#define UPDATE_TRANSFER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "support/context.h"
#include "support/error.h"
#include "support/fs.h"
#include "update/partial_file.h"
#include "update/retry_policy.h"
#include "update/site_client.h"

namespace update {

// Whole transfers of single files over the run's client; it knows nothing of
// manifests, queues or progress beyond the bytes it reports.
class fileTransfer {
 public:
  // `transferred` counts every body byte that comes over the network,
  // retries included.
  fileTransfer(clientFn client, retriesFn retries, std::atomic<int64_t>* transferred)
      : client_(std::move(client)), retries_(std::move(retries)), transferred_(transferred) {}

  // Fetches `t` into place with retries and resumption.
  support::Error fetch(const support::Context& ctx, const transferTarget& t,
                       const std::function<void(int64_t)>& onBytes);
  // One try: from zero when `mode.whole` is set, otherwise going on from a
  // ".part" of the same version. `shown` is how much of the file `onBytes`
  // has been told of; a later try counts only what goes beyond it.
  // With `mode.fresh` it asks past the caches on the way, and a file that
  // still is not the listed one ends for good with the reason said.
  attempt once(const support::Context& ctx, const transferTarget& t, const tryMode& mode, int64_t* shown,
               const std::function<void(int64_t)>& onBytes);

 private:
  clientFn client_;
  retriesFn retries_;
  std::atomic<int64_t>* transferred_;
};

// HTTP stacks hand over bodies in pieces of 16 KiB or less; writing them in
// larger blocks saves most of the system calls.
inline constexpr size_t kWriteBlock = 256 * 1024;

// Collects small writes into blocks of kWriteBlock.
class blockWriter {
 public:
  explicit blockWriter(support::File* f) : f_(f) { buf_.swap(spare()); }
  ~blockWriter() {
    buf_.clear();
    spare().swap(buf_);
  }
  blockWriter(const blockWriter&) = delete;
  blockWriter& operator=(const blockWriter&) = delete;
  // Called before each write that reaches the file; its error stops the write.
  void BeforeWrite(std::function<support::Error()> f) { before_ = std::move(f); }
  support::Error Write(std::string_view data) {
    if (buf_.size() + data.size() > kWriteBlock) {
      if (support::Error e = Flush()) return e;
    }
    if (data.size() >= kWriteBlock) return put(data);
    if (buf_.capacity() < kWriteBlock) buf_.reserve(kWriteBlock);
    buf_.append(data);
    return support::Error();
  }
  support::Error Flush() {
    support::Error e = buf_.empty() ? support::Error() : put(buf_);
    buf_.clear();
    return e;
  }

 private:
  // Each thread keeps its block from one file to the next: a new one costs
  // its pages again every time, on Windows above all.
  static std::string& spare() {
    static thread_local std::string block;
    return block;
  }

  support::Error put(std::string_view data) {
    if (before_) {
      if (support::Error e = before_()) return e;
    }
    return f_->Write(data);
  }

  support::File* f_;
  std::string buf_;
  std::function<support::Error()> before_;
};

}  // namespace update

#endif  // UPDATE_TRANSFER_H_
