// The update site's list of files as a run gets it: fetched with retries,
// taken only when it verifies if the launcher has a manifest key, and kept in
// the client folder for the runs that cannot reach the site.
#ifndef UPDATE_MANIFEST_FETCH_H_
#define UPDATE_MANIFEST_FETCH_H_

#include <chrono>
#include <string>
#include <vector>

#include "support/context.h"
#include "support/error.h"
#include "update/folder_record.h"
#include "update/manifest.h"
#include "update/retry_policy.h"
#include "update/signed_manifest.h"
#include "update/site_client.h"

namespace update {

class manifestSource {
 public:
  // The site, the client folder and the manifest key are the run's own and
  // read when used, not copied: a run's settings are filled in after it is made.
  manifestSource(const std::string& baseURL, const std::string& clientDir, const std::string& publicKey,
                 clientFn client, retriesFn retries)
      : baseURL_(baseURL),
        clientDir_(clientDir),
        publicKey_(publicKey),
        client_(std::move(client)),
        retries_(std::move(retries)) {}

  // The manifest of the site, or the cached copy when the site cannot be reached.
  support::Error fetch(const support::Context& ctx, std::vector<ManifestEntry>* entries, bool* fromCache);
  // Fetches a manifest-formatted list from `url` with retries, no cache;
  // `status` is the last HTTP status seen (0 without an answer). With a
  // public key the list is taken only when its signature verifies, it is the
  // `kind` of list, every file has a SHA-256 (ErrManifestNotSigned
  // otherwise) and it is not older than the last one used from the client
  // folder (ErrManifestReplayed), whose serial is then remembered there.
  support::Error fetchList(const support::Context& ctx, const std::string& url, const std::string& name, listKind kind,
                           std::vector<ManifestEntry>* entries, int* status);
  // The cached copy; with `copy`, also which file it was read from and what
  // its bytes were (a copy that does not verify is described as no file).
  std::vector<ManifestEntry> loadCached(listCopy* copy = nullptr) const;
  // With a public key the cache is the fetched bytes as served, with their
  // signature, whatever `entries` holds; `saved` then describes the copy
  // written. False when it could not be written.
  bool save(const std::vector<ManifestEntry>& entries, listCopy* saved = nullptr) const;
  // Whether `copy` holds the very bytes save(entries) would write.
  bool wouldSave(const std::vector<ManifestEntry>& entries, const listCopy& copy) const;
  // Why the site's manifest was refused when the verified cached copy
  // carried the run instead; no error otherwise.
  const support::Error& refused() const { return refused_; }
  // Why the site's manifest could not be fetched when the cached copy
  // carried the run instead (a refusal for its signature is refused());
  // no error otherwise. `answered()`: the site answered, it is not unreachable.
  const support::Error& failure() const { return failure_; }
  bool answered() const { return answered_; }

 private:
  // fetchList, its refusals still said of "the update site's manifest".
  support::Error fetchListAs(const support::Context& ctx, const std::string& url, const std::string& name,
                             listKind kind, std::vector<ManifestEntry>* entries, int* status);
  // Parses the list as it arrives, or with `text` keeps it whole instead.
  attempt once(const support::Context& ctx, const std::string& url, std::vector<ManifestEntry>* entries, int* status,
               std::string* text);

  const std::string& baseURL_;  // without a trailing "/"
  const std::string& clientDir_;
  const std::string& publicKey_;  // empty: manifests are not signed
  clientFn client_;
  retriesFn retries_;
  // The verified manifest of a keyed fetch and its signature file, kept for the cache.
  std::string signedManifest_;
  std::string manifestSignature_;
  support::Error refused_;
  support::Error failure_;
  bool answered_ = false;
};

// How long a keyed fetch waits before it fetches a list and its signature
// once more, when the signature did not verify.
inline constexpr support::Clock::duration kPairRetryWait = std::chrono::seconds(1);

}  // namespace update

#endif  // UPDATE_MANIFEST_FETCH_H_
