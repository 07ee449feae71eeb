// The chunked update of one file in the update run: the site's chunk index
// of the new version, the old version on disk chunked the same way, and a
// build of the new file in its partial file from the old file's chunks and
// byte ranges of the new file. Whatever goes wrong on the way, the file is
// fetched whole instead; nothing is put in place that did not verify.
#ifndef UPDATE_DELTA_UPDATE_H_
#define UPDATE_DELTA_UPDATE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/context.h"
#include "support/error.h"
#include "update/retry_policy.h"
#include "update/site_client.h"
#include "update/transfer.h"

namespace update {

// Where one file's chunked update stands between tries.
struct chunkedFile;

// The chunked updates of one run. It knows the site's chunk indexes, the
// old files and the whole transfer it falls back to; the queue, progress
// and summary stay the run's.
class chunkedUpdate {
 public:
  // Whether a failed request of `name` is followed by another, after the
  // wait the run's retry policy chose (false: give up, or the run ended).
  using againFn =
      std::function<bool(const support::Context& ctx, const std::string& name, tries* t, const attempt& failed)>;
  using noticeFn = std::function<void(const std::string& text)>;

  // `baseURL` is read when a file is updated; `transferred` counts every
  // body byte that comes over the network.
  chunkedUpdate(const std::string& baseURL, clientFn client, againFn again, noticeFn notice, fileTransfer* whole,
                std::atomic<int64_t>* transferred)
      : baseURL_(baseURL),
        client_(std::move(client)),
        again_(std::move(again)),
        notice_(std::move(notice)),
        whole_(whole),
        transferred_(transferred) {}

  // One try of a file: while the site's chunk index and the file's older
  // version on disk serve, a chunked build from the old file and byte ranges
  // of the new one; otherwise, and from any failure of that on, the whole
  // file. `chunked` keeps where the file stands between tries; `onTotal`
  // hears changes of the bytes the run must fetch.
  attempt once(const support::Context& ctx, const transferTarget& t, tryMode mode,
               std::shared_ptr<chunkedFile>* chunked, int64_t* shown, const std::function<void(int64_t)>& onBytes,
               const std::function<void(int64_t)>& onTotal);

 private:
  // The chunked build's try: its result, or nothing when the file is to be
  // fetched whole now (from zero when `fromZero` is set).
  std::optional<attempt> build(const support::Context& ctx, const transferTarget& t, chunkedFile* c, int64_t* shown,
                               const std::function<void(int64_t)>& onBytes, const std::function<void(int64_t)>& onTotal,
                               bool* fromZero);
  // Reads the index of `t`'s new version and plans its build against the old one.
  support::Error plan(const support::Context& ctx, const transferTarget& t, chunkedFile* c, bool* silent);
  // Another try of a chunked file's request after `failed`, once its wait is over.
  bool retry(const support::Context& ctx, const transferTarget& t, chunkedFile* c, const attempt& failed);

  const std::string& baseURL_;
  clientFn client_;
  againFn again_;
  noticeFn notice_;
  fileTransfer* whole_;
  std::atomic<int64_t>* transferred_;
};

}  // namespace update

#endif  // UPDATE_DELTA_UPDATE_H_
