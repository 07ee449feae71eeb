// The update run: brings the client folder in line with the update site's
// manifest. The run itself (the check, the order of its steps, the summary)
// is in patcher.cc; it hands the rest to its jobs: the retry policy
// (retry_policy.h), the list source (manifest_fetch.h: the list, its cache),
// the queue of download workers (download_queue.h) and their progress line
// (download_progress.h), the transfer (transfer.h: one file, whole or
// resumed) and the chunked build (delta_update.h), both into the file's
// checked partial file (partial_file.h: the one way a file is put in place),
// the files taken from the disk (local_copies.h) or removed
// (removed_files.h), and the sweep of partial files no try will go on from
// (stale_parts.h).
#ifndef UPDATE_PATCHER_H_
#define UPDATE_PATCHER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/context.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/http.h"
#include "update/delta_update.h"
#include "update/download_progress.h"
#include "update/download_queue.h"
#include "update/file_hash.h"
#include "update/manifest.h"
#include "update/manifest_fetch.h"
#include "update/partial_file.h"
#include "update/progress.h"
#include "update/retry_policy.h"
#include "update/signed_manifest.h"
#include "update/site_client.h"
#include "update/transfer.h"

namespace update {

struct UpdateResult {
  int Checked = 0;
  int Updated = 0;
  int Skipped = 0;
  int64_t Bytes = 0;
  bool FromCache = false;
  // Why a launcher with a manifest key refused the site's manifest when its
  // verified cached copy carried the run instead; no error otherwise.
  support::Error Refused;
  // Why the site's manifest could not be fetched when the cached copy
  // carried the run (other than a refusal for its signature); no error otherwise.
  support::Error FetchFailure;
  int64_t Transferred = 0;  // body bytes that came over the network, retries included
  int64_t Listed = 0;       // listed sizes of the files transferred, a file listed twice once
  int Retries = 0;          // transfers tried again after a failure
  int Removed = 0;          // files the site no longer lists, removed after the run
};

// "no update server configured"
extern const support::Error ErrNoUpdateServer;

// One update run. Made by newPatcher, used once.
class Patcher {
 public:
  std::string BaseURL;    // without a trailing "/"
  std::string ClientDir;  // absolute
  ProgressFn Progress;    // optional
  NoticeFn Notice;        // optional
  // The first wait before a transfer is tried again; each retry doubles it.
  support::Clock::duration RetryBase = std::chrono::seconds(1);
  int MaxRetries = kMaxRetries;
  // Optional; without it a run makes one client (600 s per request) and
  // shares it between its downloads.
  std::shared_ptr<support::HttpClient> HTTPClient;
  // The server's manifest key (ManifestPublicKey); empty: manifests are not signed.
  std::string PublicKey;

  support::Error Run(const support::Context& ctx, UpdateResult* result);

  // The site's list and its cache in ClientDir, with this run's settings.
  manifestSource& manifests() { return manifests_; }
  // One file into place with this run's client and retries.
  fileTransfer& transfers() { return transfer_; }

  void report(double fraction, const std::string& text);
  // Downloads `entries` with up to kMaxDownloadWorkers workers; the first failure ends all of them.
  support::Error download(const support::Context& ctx, const std::vector<ManifestEntry>& entries, int64_t total);
  support::Error downloadOne(const support::Context& ctx, const ManifestEntry& entry,
                             const std::function<void(int64_t)>& onBytes);

  std::string localPath(const ManifestEntry& entry) const;
  std::string downloadURL(const ManifestEntry& entry) const;

  // How one try of a transfer ended; where one file's tries stand (retry_policy.h).
  using attempt = update::attempt;
  using tries = update::tries;

 private:
  // The retry policy with this run's RetryBase and MaxRetries.
  support::Error withRetries(const support::Context& ctx, const std::string& name, const retryPolicy::Once& once);
  support::Error untilWait(const support::Context& ctx, const std::string& name, tries* t,
                           const retryPolicy::Once& once, support::Clock::duration* wait);
  // Where `entry` goes and comes from, kept meanwhile in `part` (a name of
  // partialFile); makes its folder.
  support::Error targetFor(const ManifestEntry& entry, const std::string& part, transferTarget* target);
  void notice(const std::string& text);
  // Caches `entries` as the list the folder now holds, and records that copy
  // as the one this launcher verified.
  void saveAndRecord(const std::vector<ManifestEntry>& entries);

  std::atomic<int64_t> transferred_{0};
  retryPolicy retry_{[this](const std::string& text) { notice(text); }};

  std::mutex progressMu_;
  sharedClient client_{HTTPClient};
  // The launcher's own files as the check found them (own_files.h): a
  // listed path that reaches one of them under any name is skipped like a
  // name of the skip set.
  std::vector<support::FileID> own_;
  // File keys of the listed files the check found missing.
  std::set<std::string> missing_;
  // The folder of partial files while the downloads run.
  partialNames* partials_ = nullptr;
  // Folders of client files that this run made or found.
  std::mutex dirsMu_;
  std::set<std::string> dirs_;

  // The jobs the run hands over; they read its settings when they work.
  clientFn clientOf_ = [this]() -> support::HttpClient& { return client_.get(); };
  retriesFn retriesOf_ = [this](const support::Context& ctx, const std::string& name, const retryPolicy::Once& once) {
    return withRetries(ctx, name, once);
  };
  manifestSource manifests_{BaseURL, ClientDir, PublicKey, clientOf_, retriesOf_};
  fileTransfer transfer_{clientOf_, retriesOf_, &transferred_};
  chunkedUpdate chunked_{BaseURL,
                         clientOf_,
                         [this](const support::Context& ctx, const std::string& name, tries* t, const attempt& failed) {
                           support::Clock::duration wait;
                           if (!retry_.again(ctx, {RetryBase, MaxRetries}, name, t, failed, &wait)) return false;
                           return sleepFor(ctx, wait);
                         },
                         [this](const std::string& text) { notice(text); },
                         &transfer_,
                         &transferred_};
};

// A Patcher for the update site `baseURL` and the absolute `clientDir`,
// checking manifests with ManifestPublicKey; nullptr when updates are off (no URL).
std::unique_ptr<Patcher> newPatcher(const std::string& baseURL, const std::string& clientDir);
// One update run of `p` (nullptr: updates are off) with `progress` and
// `notice`, which may be empty; VORN_UPDATE_DEADLINE_MS shortens its deadline.
support::Error runUpdate(const support::Context& ctx, std::unique_ptr<Patcher> p, ProgressFn progress,
                         UpdateResult* result, NoticeFn notice = nullptr);
// Shortens the waits between tries when VORN_RETRY_BASE_MS is set (tests of the finished program).
void applyRetryBase(Patcher* p);

}  // namespace update

#endif  // UPDATE_PATCHER_H_
