// Brings the client folder in line with the update site's manifest.
#ifndef VORNLAUNCH_PATCHER_H_
#define VORNLAUNCH_PATCHER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/context.h"
#include "support/error.h"
#include "support/fs.h"
#include "support/http.h"
#include "vornlaunch/config.h"
#include "vornlaunch/manifest.h"

namespace vornlaunch {

struct UpdateResult {
  int Checked = 0;
  int Updated = 0;
  int Skipped = 0;
  int64_t Bytes = 0;
  bool FromCache = false;
  // Why a launcher with a manifest key refused the site's manifest when its
  // verified cached copy carried the run instead; no error otherwise.
  support::Error Refused;
};

// Receives (fraction 0..1, short text). Calls never overlap: the patcher serialises them.
using ProgressFn = std::function<void(double fraction, const std::string& text)>;

// Passes each new progress text to `sink` once: a run repeats its texts for
// every file and every chunk. Safe to call from several threads at once.
class progressReceiver {
 public:
  explicit progressReceiver(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}
  void operator()(double fraction, const std::string& text);

 private:
  std::mutex mu_;
  std::string last_;
  std::function<void(const std::string&)> sink_;
};

// "no update server configured"
extern const support::Error ErrNoUpdateServer;

// One update run with the settings' update site and client folder; `progress` may be empty.
support::Error runUpdate(const support::Context& ctx, const Config& cfg, ProgressFn progress, UpdateResult* result);

// Most downloads that run at the same time.
inline constexpr int kMaxDownloadWorkers = 8;

// One update run. Made by newPatcher, used once.
class Patcher {
 public:
  std::string BaseURL;    // without a trailing "/"
  std::string ClientDir;  // absolute
  ProgressFn Progress;    // optional
  // Optional; without it a run makes one client (600 s per request) and
  // shares it between its downloads.
  std::shared_ptr<support::HttpClient> HTTPClient;
  // The server's manifest key (ManifestPublicKey); empty: manifests are not signed.
  std::string PublicKey;

  support::Error Run(const support::Context& ctx, UpdateResult* result);

  // The manifest of the site, or the cached copy when the site cannot be reached.
  support::Error fetchManifest(const support::Context& ctx, std::vector<ManifestEntry>* entries, bool* fromCache);
  std::vector<ManifestEntry> loadCachedManifest() const;
  // With a PublicKey the cache is the fetched bytes as served, with their
  // signature, whatever `entries` holds.
  void saveManifest(const std::vector<ManifestEntry>& entries) const;

  void report(double fraction, const std::string& text);
  // Downloads `entries` with up to kMaxDownloadWorkers workers; the first failure ends all of them.
  support::Error download(const support::Context& ctx, const std::vector<ManifestEntry>& entries, int64_t total);
  support::Error downloadOne(const support::Context& ctx, const ManifestEntry& entry,
                             const std::function<void(int64_t)>& onBytes);

  std::string localPath(const ManifestEntry& entry) const;
  std::string downloadURL(const ManifestEntry& entry) const;

 private:
  support::HttpClient& client();

  std::mutex progressMu_;
  std::mutex clientMu_;
  std::shared_ptr<support::HttpClient> ownClient_;
  // The verified manifest of a keyed fetch and its signature file, kept for the cache.
  std::string signedManifest_;
  std::string manifestSignature_;
  support::Error refused_;
};

// A Patcher for the settings, or nullptr when updates are off (no URL) or
// the client folder cannot be resolved.
std::unique_ptr<Patcher> newPatcher(const Config& cfg);

// XXH64 (seed 0) of a file as 16 lower-case hex digits; "" when it cannot be read whole.
std::string hashFileXX(const std::string& path);

// A byte sink that counts what passes through it.
struct progressWriter {
  std::function<support::Error(std::string_view)> w;
  std::function<void(int64_t)> onBytes;
  support::Error Write(std::string_view data);
};

}  // namespace vornlaunch

#endif  // VORNLAUNCH_PATCHER_H_
