// Brings the client folder in line with the update site's manifest. The run
// itself (hashing, the queue of workers, progress, the summary) is in
// patcher.cc and the sweep of partial files no try will go on from in
// stale_parts.cc; it hands the rest to the retry policy (fetch.h), the
// manifest source (manifest_fetch.h: the list, its cache) and the file
// transfer (transfer.h: one file into place, whole or resumed).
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
#include "update/fetch.h"
#include "update/manifest.h"
#include "update/manifest_fetch.h"
#include "update/progress.h"
#include "update/signed_manifest.h"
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

// Most downloads that run at the same time.
inline constexpr int kMaxDownloadWorkers = 8;
// Times a failed transfer is tried again.
inline constexpr int kMaxRetries = 3;
// The longest wait a server's Retry-After can ask for.
inline constexpr support::Clock::duration kMaxRetryAfter = std::chrono::seconds(30);
// A partial file's name ends in the first, its label's in the second.
inline constexpr const char kPartExt[] = ".part";
// Beside "<name>.part": what that partial file is a prefix of.
inline constexpr const char kPartInfoSuffix[] = ".part.info";

// Where the partial download of the listed `path` is kept, relative to the
// folder being updated: "_partial/<XXH64 of its file key>.part", unless
// another path of the same run has that name (then the next `seed` decides).
// Its label is the same path with ".info" added.
std::string partialFile(std::string_view path, uint64_t seed = 0);

// A byte count in MB of 10^6 bytes, cut to one decimal below 10 ("0.2",
// "9.9", "815").
std::string Megabytes(int64_t bytes);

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

  // After a run that found every listed file current: removes the partial
  // downloads of client files, which only a label that reads as one proves
  // to be the updater's own, and what earlier versions left beside the files
  // (never a listed file).
  void removeStaleParts(const std::vector<ManifestEntry>& entries) const;

  // Before the downloads: each file of `transfers` whose bytes the last
  // verified list `previous` named under another name is taken from the disk
  // and checked like a download: copied, or moved where the site's list
  // `entries` names the old file no more and no later file of the run needs
  // it. What is left to fetch stays in `transfers`; `taken` is the listed
  // size of the rest (local_copies.cc).
  support::Error takeLocalCopies(const support::Context& ctx, const std::vector<ManifestEntry>& previous,
                                 const std::vector<ManifestEntry>& entries, std::vector<ManifestEntry>* transfers,
                                 int64_t* taken);
  // After a run that completed against the site's list `entries`: removes
  // each file that the last verified list `previous` named and `entries` no
  // longer does, where its bytes are still the ones listed then, with one
  // notice each (removed_files.cc). A player's own or edited file stays, and
  // so does every file of the skip set and the launcher's own.
  support::Error removeUnlisted(const support::Context& ctx, const std::vector<ManifestEntry>& previous,
                                const std::vector<ManifestEntry>& entries, int* removed);

  // The check of one listed file: `own` when its path reaches one of the
  // launcher's own files, otherwise its `digest` ("" when it cannot be read
  // whole, and then `missing` when no file is there). Hashing looks at `ctx`
  // between blocks: its error once it ended.
  support::Error checkLocal(const support::Context& ctx, const std::string& path, bool* own, std::string* digest,
                            bool* missing = nullptr) const;

  std::string localPath(const ManifestEntry& entry) const;
  std::string downloadURL(const ManifestEntry& entry) const;

  // How one try of a transfer ended; where one file's tries stand (fetch.h).
  using attempt = update::attempt;
  using tries = update::tries;

 private:
  support::HttpClient& client();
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
  std::mutex clientMu_;
  std::shared_ptr<support::HttpClient> ownClient_;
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
  clientFn clientOf_ = [this]() -> support::HttpClient& { return client(); };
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

// Large reads keep hashing at the speed of the disk or the page cache.
inline constexpr size_t kHashChunk = 512 * 1024;

// XXH64 (seed 0) of a file as 16 lower-case hex digits; "" when it cannot be read whole.
std::string hashFileXX(const std::string& path);
// XXH64 and SHA-256 of a file in one pass, as a manifest lists them; false
// when it cannot be read whole.
bool hashFileStrong(const std::string& path, std::string* xxh64, std::string* sha256);

}  // namespace update

#endif  // UPDATE_PATCHER_H_
