#include "update/patcher.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "support/format.h"
#include "support/strings.h"
#include "update/client_files.h"
#include "update/download_progress.h"
#include "update/download_queue.h"
#include "update/file_hash.h"
#include "update/folder_record.h"
#include "update/free_space.h"
#include "update/local_copies.h"
#include "update/own_files.h"
#include "update/partial_file.h"
#include "update/partial_names.h"
#include "update/removed_files.h"
#include "update/retry_policy.h"
#include "update/signed_manifest.h"
#include "update/stale_parts.h"

namespace update {

using Clock = support::Clock;

const support::Error ErrNoUpdateServer = support::Error::New("no update server configured");

namespace {

const support::Error errNoClientDir = support::Error::New("no client directory");

}  // namespace

std::unique_ptr<Patcher> newPatcher(const std::string& baseURL, const std::string& clientDir) {
  if (baseURL.empty()) return nullptr;
  auto p = std::make_unique<Patcher>();
  p->BaseURL = baseURL;
  p->ClientDir = clientDir;
  p->PublicKey = ManifestPublicKey;
  applyRetryBase(p.get());
  return p;
}

void applyRetryBase(Patcher* p) { p->RetryBase = retryBase(p->RetryBase); }

support::Error runUpdate(const support::Context& ctx, std::unique_ptr<Patcher> p, ProgressFn progress,
                         UpdateResult* result, NoticeFn notice) {
  *result = UpdateResult();
  if (!p) return ErrNoUpdateServer;
  p->Progress = std::move(progress);
  p->Notice = std::move(notice);
  // VORN_UPDATE_DEADLINE_MS shortens the run's deadline for tests of the finished program.
  if (const char* ms = std::getenv("VORN_UPDATE_DEADLINE_MS")) {
    if (auto v = support::ParseUint64(ms)) {
      support::Context shorter = ctx.WithTimeout(std::chrono::milliseconds(*v));
      support::Error e = p->Run(shorter, result);
      shorter.Cancel();
      return e;
    }
  }
  return p->Run(ctx, result);
}

void Patcher::report(double fraction, const std::string& text) {
  std::lock_guard<std::mutex> lock(progressMu_);
  if (Progress) Progress(fraction, text);
}

void Patcher::notice(const std::string& text) {
  std::lock_guard<std::mutex> lock(progressMu_);
  if (Notice) Notice(text);
}

support::Error Patcher::withRetries(const support::Context& ctx, const std::string& name,
                                    const retryPolicy::Once& once) {
  return retry_.withRetries(ctx, {RetryBase, MaxRetries}, name, once);
}

support::Error Patcher::untilWait(const support::Context& ctx, const std::string& name, tries* t,
                                  const retryPolicy::Once& once, Clock::duration* wait) {
  return retry_.untilWait(ctx, {RetryBase, MaxRetries}, name, t, once, wait);
}

std::string Patcher::localPath(const ManifestEntry& entry) const { return support::JoinPath(ClientDir, entry.Path); }

std::string Patcher::downloadURL(const ManifestEntry& entry) const {
  // Spaces, "%", "#" and "?" in file names travel escaped, so every HTTP stack
  // and every static web server sees the same file name.
  return BaseURL + "/downloads/client/" + support::EscapeURLPath(entry.Path);
}

support::Error Patcher::targetFor(const ManifestEntry& entry, const std::string& part, transferTarget* target) {
  const std::string& name = entry.Path;
  std::string local = localPath(entry);
  std::string dir = support::DirName(local);
  std::unique_lock<std::mutex> lock(dirsMu_);
  if (!dirs_.count(dir)) {
    lock.unlock();
    if (support::Error e = support::MakeDirs(dir)) return support::Errorf("create directory for %s: %w", name, e);
    lock.lock();
    dirs_.insert(dir);
  }
  lock.unlock();
  std::string url = downloadURL(entry);
  support::HttpURL parsed;
  if (support::Error e = support::ParseHttpURL(url, &parsed))
    return support::Errorf("build request for %s: %w", name, e);
  *target = transferTarget{name, url, local, entry.Hash, entry.Size, support::JoinPath(ClientDir, part), entry.Sha256};
  target->clientDir = ClientDir;
  target->partials = partials_;
  target->localAbsent = missing_.count(support::FileKey(entry.Path)) > 0;
  return support::Error();
}

support::Error Patcher::Run(const support::Context& ctx, UpdateResult* result) {
  *result = UpdateResult();
  if (BaseURL.empty()) return ErrNoUpdateServer;
  if (ClientDir.empty()) return errNoClientDir;
  report(0, "Checking for updates...");
  const std::function<void(const std::string&)> noticeOf = [this](const std::string& text) { notice(text); };

  std::vector<ManifestEntry> entries;
  bool fromCache = false;
  if (support::Error e = manifests_.fetch(ctx, &entries, &fromCache)) return e;
  if (entries.empty()) {
    removeStaleParts(ClientDir, entries);
    report(1, "No client files published by this server");
    return support::Error();
  }

  // What the folder was last verified against: files the site now lists
  // elsewhere or no more. Only a copy this launcher saved and recorded is
  // that list: any tool can write a manifest.txt, and one copied with the
  // folder from another machine was verified there, not here. A cached list
  // carrying the run is that list itself.
  std::vector<ManifestEntry> previous;
  listCopy onDisk;
  bool recorded = false;
  if (!fromCache) {
    std::vector<ManifestEntry> cached = manifests_.loadCached(&onDisk);
    recorded = !cached.empty() && recordNames(ClientDir, onDisk);
    if (recorded) previous = std::move(cached);
  }

  UpdateResult r;
  r.Checked = static_cast<int>(entries.size());
  r.FromCache = fromCache;
  r.Refused = manifests_.refused();
  r.FetchFailure = manifests_.failure();
  // A site that answered is there, and wrong: it is not "unreachable".
  const std::string why = manifests_.answered() ? "the update server refused the manifest" : "";
  std::vector<ManifestEntry> fetch;
  own_ = findOwnFiles(ClientDir);
  missing_.clear();
  const double n = static_cast<double>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    report(0.05 * static_cast<double>(i + 1) / n, "Checking for updates...");
    const ManifestEntry& e = entries[i];
    if (isSkipped(e.Path)) {
      ++r.Skipped;
      continue;
    }
    bool own = false, missing = false;
    std::string digest;
    if (support::Error err = checkLocalFile(ctx, localPath(e), own_, &own, &digest, &missing)) {
      *result = r;
      return err;
    }
    if (missing) missing_.insert(support::FileKey(e.Path));
    if (own) {
      ++r.Skipped;
    } else if (digest != e.Hash) {
      fetch.push_back(e);
    }
  }

  if (fetch.empty()) {
    if (!fromCache) {
      removeStaleParts(ClientDir, entries);
      if (support::Error err = removeUnlisted(ctx, ClientDir, own_, previous, entries, noticeOf, &r.Removed)) {
        *result = r;
        return err;
      }
      // The next run compares with the list the folder now holds. A copy
      // on disk that is byte for byte what this run would save (one an
      // earlier version saved) is recorded as it stands: the cache of a
      // current folder is not rewritten.
      if (r.Removed > 0) {
        saveAndRecord(entries);
      } else if (!recorded && manifests_.wouldSave(entries, onDisk)) {
        recordList(ClientDir, onDisk);
      }
      report(1, "Client is up to date");
    } else {
      report(1,
             support::Sprintf("Verified against the manifest on disk (%s)", why.empty() ? "server unreachable" : why));
    }
    *result = r;
    return support::Error();
  }
  if (fromCache) {
    report(1, support::Sprintf("%d file(s) differ, and %s", fetch.size(),
                               why.empty() ? "the update server is unreachable" : why));
    *result = r;
    return support::Error();
  }

  // A file listed twice, in any spelling ("a//b" and "a/b", or "A.pak" and
  // "a.pak" where names ignore case), is fetched once: two workers must never
  // share one ".part" file. Verification still checks every entry.
  std::vector<ManifestEntry> transfers;
  std::map<std::string, ManifestEntry> fetched;  // file key -> the entry its transfer was checked against
  for (const ManifestEntry& e : fetch) {
    if (fetched.emplace(support::FileKey(e.Path), e).second) transfers.push_back(e);
  }
  // From here on the folder is one this launcher installs into, even before
  // the client program arrives (the last file of many lists).
  markInstallBegun(ClientDir);
  int64_t taken = 0;
  support::Error failed = takeLocalCopies(
      ctx, ClientDir, own_, previous, entries,
      [this](const ManifestEntry& e, const std::string& part, transferTarget* t) { return targetFor(e, part, t); },
      noticeOf, &transfers, &taken);
  int64_t total = 0;
  for (const ManifestEntry& e : transfers) total += e.Size;
  if (!failed) failed = download(ctx, transfers, total);
  r.Transferred = transferred_.load();
  r.Listed = total + taken;
  r.Retries = retry_.retries();
  if (failed) {
    *result = r;
    return failed;
  }

  // Every transfer was verified while it arrived; what is left to check is
  // a path listed twice with two digests, of which only one can be on disk.
  report(0.95, "Verifying...");
  for (const ManifestEntry& e : fetch) {
    const ManifestEntry& got = fetched[support::FileKey(e.Path)];
    if (got.Hash != e.Hash) {
      *result = r;
      return support::Errorf("verification failed for %s (expected %s, got %s)", e.Path, e.Hash, got.Hash);
    }
    if (!e.Sha256.empty() && got.Sha256 != e.Sha256) {
      *result = r;
      return support::Errorf("verification failed for %s (expected %s, got %s)", e.Path, e.Sha256, got.Sha256);
    }
    ++r.Updated;
    r.Bytes += e.Size;
  }

  // Removed before the cache moves on: a run that ends meanwhile leaves the
  // rest to the next, which still compares with the old list.
  if (support::Error err = removeUnlisted(ctx, ClientDir, own_, previous, entries, noticeOf, &r.Removed)) {
    *result = r;
    return err;
  }
  saveAndRecord(entries);
  removeStaleParts(ClientDir, entries);
  report(1, support::Sprintf("Updated %d file(s)", r.Updated));
  *result = r;
  return support::Error();
}

void Patcher::saveAndRecord(const std::vector<ManifestEntry>& entries) {
  listCopy saved;
  if (manifests_.save(entries, &saved)) recordList(ClientDir, saved);
}

support::Error Patcher::download(const support::Context& ctx, const std::vector<ManifestEntry>& entries,
                                 int64_t total) {
  downloadProgress progress(total, [this](double fraction, const std::string& text) { report(fraction, text); });
  auto onBytes = [&](int64_t count) { progress.arrived(count); };
  auto onTotal = [&](int64_t change) { progress.planned(change); };

  // Each file of the run has a partial file of its own, even where two paths
  // give one name (a manifest can be made so).
  std::vector<std::string> parts;
  std::set<std::string> taken;
  for (const ManifestEntry& e : entries) {
    std::string part;
    for (uint64_t seed = 0; part.empty() || !taken.insert(part).second; ++seed) part = partialFile(e.Path, seed);
    parts.push_back(std::move(part));
  }
  // Read once: the workers look only for the partial files that are there.
  partialNames partials(support::JoinPath(ClientDir, kPartialDir));
  std::vector<plannedWrite> writes;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (isSkipped(entries[i].Path)) continue;
    std::string part = support::JoinPath(ClientDir, parts[i]);
    bool absent = !partials.mayExist(part);
    writes.push_back({entries[i].Size, std::move(part), absent});
  }
  if (support::Error e = checkFreeSpace(ClientDir, bytesToWrite(writes))) return e;
  partials_ = &partials;

  support::Error e = runDownloadQueue(
      ctx, entries.size(),
      [&](const support::Context& shared, queuedFile* f, Clock::duration* wait) {
        const ManifestEntry& entry = entries[f->index];
        // A skipped file is done at once, and waits for nothing.
        *wait = Clock::duration::zero();
        transferTarget target;
        if (isSkipped(entry.Path)) return support::Error();
        if (support::Error err = targetFor(entry, parts[f->index], &target)) return err;
        return untilWait(
            shared, target.name, &f->t,
            [&](const tryMode& mode) {
              return chunked_.once(shared, target, mode, &f->chunked, &f->shown, onBytes, onTotal);
            },
            wait);
      },
      [&](size_t index, const support::Error& err) {
        // The player sees this one: what is wrong with the folder, not with our partial file.
        return clientFileError(err, localPath(entries[index]), ClientDir);
      });
  partials_ = nullptr;
  return e;
}

support::Error Patcher::downloadOne(const support::Context& ctx, const ManifestEntry& entry,
                                    const std::function<void(int64_t)>& onBytes) {
  if (isSkipped(entry.Path)) return support::Error();
  transferTarget target;
  if (support::Error e = targetFor(entry, partialFile(entry.Path), &target)) return e;
  return transfer_.fetch(ctx, target, onBytes);
}

}  // namespace update
