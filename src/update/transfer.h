// One file fetched into a verified partial file and put in place, whole or
// going on from an earlier try; and what every way of filling a partial file
// shares, whole transfers and chunked builds alike: its label and the writer
// that batches its writes.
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
#include "update/fetch.h"
#include "update/partial_names.h"

namespace update {

// One file to fetch, verify while it arrives and move into place.
struct transferTarget {
  std::string name;  // for messages
  std::string url;
  std::string local;  // where it goes
  std::string hash;   // the digest text it must have
  int64_t size = 0;   // its exact size; more is never accepted
  std::string part;   // holds it meanwhile, labelled by "<part>.info"
  // The SHA-256 it must have as well; empty when none is listed.
  std::string sha256;
  // What the run knows of the folder of partial files; none: every name is looked for.
  partialNames* partials = nullptr;
  // The run found no file at `local`: there is nothing old to look at.
  bool localAbsent = false;
  // The client folder `local` is in, whose launcher's own files it must
  // never replace (own_files.h); empty for the launcher's own program.
  std::string clientDir;
};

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

// "<part>.info" labels the partial file "<part>".
inline constexpr std::string_view kLabelExt = ".info";

// What "<part>.info" holds: the digest and size the partial file belongs
// to, and its SHA-256 when one is listed (a label without it, as older
// launchers wrote, then never matches: the SHA-256 must cover every byte).
// A partial file is a prefix of the listed file however it was filled, so a
// later try may go on with either way.
std::string partLabel(const transferTarget& t);

// Starts the partial file of `t` afresh: what an earlier try left goes, and
// the label is written before any byte, for a ".part" without its label is
// never resumed.
support::Error startPart(const transferTarget& t);
// The two halves of startPart, for a writer that labels its partial file
// only once bytes are about to reach it.
void clearPart(const transferTarget& t);
support::Error writeLabel(const transferTarget& t);
// Whether the partial file (or label) `path` of `t` may be there to look at.
inline bool partMayExist(const transferTarget& t, const std::string& path) {
  return !t.partials || t.partials->mayExist(path);
}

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
