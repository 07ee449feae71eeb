#include "update/patcher.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "support/format.h"
#include "support/sha256.h"
#include "support/strings.h"
#include "update/client_files.h"
#include "update/fetch.h"
#include "update/folder_record.h"
#include "update/free_space.h"
#include "update/own_files.h"
#include "update/partial_names.h"
#include "update/report_queue.h"
#include "update/signed_manifest.h"
#include "xxhash.h"

namespace update {

using Clock = support::Clock;

const support::Error ErrNoUpdateServer = support::Error::New("no update server configured");

namespace {

const support::Error errNoClientDir = support::Error::New("no client directory");

// XXH64 of the rest of `f` as 16 lower-case hex digits ("" when a read
// fails), looking at `ctx` between blocks: a listed file may be far larger
// than a run has time for.
support::Error hashOpen(const support::Context& ctx, support::File* f, std::string* digest) {
  digest->clear();
  std::unique_ptr<char[]> buf(new char[kHashChunk]);
  XXH64_state_t state;
  XXH64_reset(&state, 0);
  for (;;) {
    if (support::Error e = ctx.Err()) return e;
    size_t got = 0;
    if (f->Read(buf.get(), kHashChunk, &got)) return support::Error();
    if (got == 0) break;
    XXH64_update(&state, buf.get(), got);
  }
  *digest = support::Sprintf("%016x", static_cast<uint64_t>(XXH64_digest(&state)));
  return support::Error();
}

}  // namespace

std::string Megabytes(int64_t bytes) {
  // Cut, not rounded: a file still arriving never shows as its whole size.
  int64_t tenths = std::max<int64_t>(bytes, 0) / 100000;
  if (tenths < 100) return support::Sprintf("%d.%d", tenths / 10, tenths % 10);
  return support::Sprintf("%d", tenths / 10);
}

std::string hashFileXX(const std::string& path) {
  support::File f;
  std::string digest;
  if (!support::File::OpenRead(path, &f)) hashOpen(support::Context::Background(), &f, &digest);
  return digest;
}

support::Error Patcher::checkLocal(const support::Context& ctx, const std::string& path, bool* own, std::string* digest,
                                   bool* missing) const {
  *own = false;
  digest->clear();
  if (missing) *missing = false;
  if (support::Error e = ctx.Err()) return e;
  support::File f;
  if (support::Error e = support::File::OpenRead(path, &f)) {
    if (missing) *missing = e.Is(support::ErrNotExist);
    return support::Error();
  }
  // Windows opens a file by its short name too ("System/DEFA~OUP.TMP" is the
  // hand-off file): only what the path reaches tells.
  support::FileID id;
  if (!f.Identity(&id) && std::find(own_.begin(), own_.end(), id) != own_.end()) {
    *own = true;
    return support::Error();
  }
  return hashOpen(ctx, &f, digest);
}

bool hashFileStrong(const std::string& path, std::string* xxh64, std::string* sha256) {
  xxh64->clear();
  sha256->clear();
  support::File f;
  if (support::File::OpenRead(path, &f)) return false;
  std::unique_ptr<char[]> buf(new char[kHashChunk]);
  XXH64_state_t state;
  XXH64_reset(&state, 0);
  support::Sha256 strong;
  for (;;) {
    size_t got = 0;
    if (f.Read(buf.get(), kHashChunk, &got)) return false;
    if (got == 0) break;
    XXH64_update(&state, buf.get(), got);
    strong.Update(std::string_view(buf.get(), got));
  }
  if (strong.Finish(sha256)) return false;
  *xxh64 = support::Sprintf("%016x", static_cast<uint64_t>(XXH64_digest(&state)));
  return true;
}

std::unique_ptr<Patcher> newPatcher(const std::string& baseURL, const std::string& clientDir) {
  if (baseURL.empty()) return nullptr;
  auto p = std::make_unique<Patcher>();
  p->BaseURL = baseURL;
  p->ClientDir = clientDir;
  p->PublicKey = ManifestPublicKey;
  applyRetryBase(p.get());
  return p;
}

void applyRetryBase(Patcher* p) {
  if (const char* ms = std::getenv("VORN_RETRY_BASE_MS")) {
    if (auto v = support::ParseUint64(ms)) p->RetryBase = std::chrono::milliseconds(*v);
  }
}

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

  std::vector<ManifestEntry> entries;
  bool fromCache = false;
  if (support::Error e = manifests_.fetch(ctx, &entries, &fromCache)) return e;
  if (entries.empty()) {
    removeStaleParts(entries);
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
    if (support::Error err = checkLocal(ctx, localPath(e), &own, &digest, &missing)) {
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
      removeStaleParts(entries);
      if (support::Error err = removeUnlisted(ctx, previous, entries, &r.Removed)) {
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
  support::Error failed = takeLocalCopies(ctx, previous, entries, &transfers, &taken);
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
  if (support::Error err = removeUnlisted(ctx, previous, entries, &r.Removed)) {
    *result = r;
    return err;
  }
  saveAndRecord(entries);
  removeStaleParts(entries);
  report(1, support::Sprintf("Updated %d file(s)", r.Updated));
  *result = r;
  return support::Error();
}

void Patcher::saveAndRecord(const std::vector<ManifestEntry>& entries) {
  listCopy saved;
  if (manifests_.save(entries) && manifests_.describeCached(&saved)) recordList(ClientDir, saved);
}

support::Error Patcher::download(const support::Context& ctx, const std::vector<ManifestEntry>& entries,
                                 int64_t total) {
  support::Context shared = ctx.WithCancel();

  // One lock around the count and the queueing of its report: a worker that
  // counted later never shows a smaller figure after one that counted earlier.
  // The reports are shown outside it.
  std::mutex countMu;
  reportQueue reports([this](double fraction, const std::string& text) { report(fraction, text); });
  int64_t done = 0;    // bytes that came over the network, each byte of a file once
  int64_t reused = 0;  // bytes chunked builds take from the old files instead
  int64_t shownDone = 0;
  auto show = [&] {
    // The total stays what the check found: what a chunked build need not
    // fetch counts as done, so the figures add up whatever each file's plan.
    // A build that falls back to the whole file takes its share back; the
    // figures still never step back.
    shownDone = std::min(std::max(shownDone, done + reused), std::max<int64_t>(total, 0));
    double x = static_cast<double>(shownDone) / static_cast<double>(total > 0 ? total : 1);
    if (total <= 0) x = 1;
    auto percent = static_cast<int64_t>(100 * x);
    reports.post(0.05 + 0.9 * x,
                 support::Sprintf("Downloading... %d%% (%s / %s MB)", percent, Megabytes(shownDone), Megabytes(total)));
  };
  auto onBytes = [&](int64_t count) {
    {
      std::lock_guard<std::mutex> lock(countMu);
      done += count;
      show();
    }
    reports.deliver();
  };
  // A change of the bytes to fetch: a file's chunked plan fetches less than its size.
  auto onTotal = [&](int64_t change) {
    {
      std::lock_guard<std::mutex> lock(countMu);
      reused -= change;
      show();
    }
    reports.deliver();
  };

  // A file waiting for its next try waits in `later`, not in a worker: the
  // other files go on arriving meanwhile, so a flaky network costs the run
  // little more than the tries themselves.
  struct job {
    size_t index = 0;
    tries t;
    int64_t shown = 0;  // bytes of this file already counted in the progress
    Clock::time_point at;
    std::shared_ptr<chunkedFile> chunked;  // its chunked update, once tried
  };
  std::mutex mu;
  std::condition_variable changed;
  size_t next = 0;  // entries are taken in list order
  std::vector<job> later;
  int running = 0;
  bool failed = false;
  support::Error first;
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

  auto worker = [&] {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      if (failed || shared.Done()) return;
      auto now = Clock::now();
      auto soonest =
          std::min_element(later.begin(), later.end(), [](const job& a, const job& b) { return a.at < b.at; });
      job j;
      if (soonest != later.end() && soonest->at <= now) {
        j = std::move(*soonest);
        later.erase(soonest);
      } else if (next < entries.size()) {
        j.index = next++;
      } else if (soonest != later.end() || running > 0) {
        // A file waits for its next try, or one in flight may yet need one.
        auto until = now + support::kPollSlice;
        if (soonest != later.end()) until = std::min(until, soonest->at);
        changed.wait_until(lock, until);
        continue;
      } else {
        return;
      }
      ++running;
      lock.unlock();

      const ManifestEntry& entry = entries[j.index];
      support::Error err;
      Clock::duration wait = Clock::duration::zero();  // stays zero for a skipped file
      transferTarget target;
      if (!isSkipped(entry.Path) && !(err = targetFor(entry, parts[j.index], &target))) {
        err = untilWait(
            shared, target.name, &j.t,
            [&](const tryMode& mode) {
              return chunked_.once(shared, target, mode, &j.chunked, &j.shown, onBytes, onTotal);
            },
            &wait);
      }

      lock.lock();
      --running;
      if (err && wait == Clock::duration::zero()) {
        // The player sees this one: what is wrong with the folder, not with our partial file.
        if (!failed) first = clientFileError(err, localPath(entry), ClientDir);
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

  size_t count = std::min<size_t>(entries.size(), kMaxDownloadWorkers);
  std::vector<std::thread> workers;
  workers.reserve(count);
  for (size_t i = 0; i < count; ++i) workers.emplace_back(worker);
  for (std::thread& t : workers) t.join();
  partials_ = nullptr;
  if (failed) return first;
  support::Error e = shared.Err();
  shared.Cancel();  // releases nothing the parent sees: the derived context ends here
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
