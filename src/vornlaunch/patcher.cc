#include "vornlaunch/patcher.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "support/format.h"
#include "vornlaunch/signed_manifest.h"
#include "xxhash.h"

namespace vornlaunch {

const support::Error ErrNoUpdateServer = support::Error::New("no update server configured");

namespace {

const support::Error errNoClientDir = support::Error::New("no client directory");
// Ends a manifest transfer whose text has stopped being read.
const support::Error errStopReading = support::Error::New("manifest reading ended");

constexpr const char* kManifestName = "manifest.txt";
// Large reads keep hashing at the speed of the disk or the page cache.
constexpr size_t kHashChunk = 512 * 1024;
// HTTP stacks hand over bodies in pieces of 16 KiB or less; writing them in
// larger blocks saves most of the system calls.
constexpr size_t kWriteBlock = 256 * 1024;

// Collects small writes into blocks of kWriteBlock.
class blockWriter {
 public:
  explicit blockWriter(support::File* f) : f_(f) {}
  support::Error Write(std::string_view data) {
    if (buf_.size() + data.size() > kWriteBlock) {
      if (support::Error e = Flush()) return e;
    }
    if (data.size() >= kWriteBlock) return f_->Write(data);
    if (buf_.capacity() < kWriteBlock) buf_.reserve(kWriteBlock);
    buf_.append(data);
    return support::Error();
  }
  support::Error Flush() {
    support::Error e = buf_.empty() ? support::Error() : f_->Write(buf_);
    buf_.clear();
    return e;
  }

 private:
  support::File* f_;
  std::string buf_;
};

// Holds a signed manifest's body up to kMaxSignedManifest.
support::Error keepSignedBody(std::string* body, std::string_view chunk) {
  if (body->size() + chunk.size() > kMaxSignedManifest) {
    return support::Errorf("the manifest is over the %d bytes a signed manifest may have", kMaxSignedManifest);
  }
  body->append(chunk);
  return support::Error();
}

}  // namespace

std::string hashFileXX(const std::string& path) {
  support::File f;
  if (support::File::OpenRead(path, &f)) return "";
  std::unique_ptr<char[]> buf(new char[kHashChunk]);
  XXH64_state_t state;
  XXH64_reset(&state, 0);
  for (;;) {
    size_t got = 0;
    if (f.Read(buf.get(), kHashChunk, &got)) return "";
    if (got == 0) break;
    XXH64_update(&state, buf.get(), got);
  }
  return support::Sprintf("%016x", static_cast<uint64_t>(XXH64_digest(&state)));
}

support::Error progressWriter::Write(std::string_view data) {
  support::Error e = w(data);
  if (!e && !data.empty() && onBytes) onBytes(static_cast<int64_t>(data.size()));
  return e;
}

std::unique_ptr<Patcher> newPatcher(const Config& cfg) {
  if (cfg.UpdateURL.empty()) return nullptr;
  std::string dir;
  if (cfg.ResolveClientDir(&dir)) return nullptr;
  auto p = std::make_unique<Patcher>();
  p->BaseURL = cfg.UpdateURL;
  p->ClientDir = dir;
  p->PublicKey = ManifestPublicKey;
  return p;
}

support::Error runUpdate(const support::Context& ctx, const Config& cfg, ProgressFn progress, UpdateResult* result) {
  *result = UpdateResult();
  std::unique_ptr<Patcher> p = newPatcher(cfg);
  if (!p) return ErrNoUpdateServer;
  p->Progress = std::move(progress);
  return p->Run(ctx, result);
}

support::HttpClient& Patcher::client() {
  if (HTTPClient) return *HTTPClient;
  std::lock_guard<std::mutex> lock(clientMu_);
  if (!ownClient_) ownClient_ = support::HttpClient::New(support::HttpClient::Options());
  return *ownClient_;
}

void progressReceiver::operator()(double, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (text == last_) return;
  last_ = text;
  sink_(text);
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

support::Error Patcher::fetchManifest(const support::Context& ctx, std::vector<ManifestEntry>* entries,
                                      bool* fromCache) {
  entries->clear();
  *fromCache = false;
  std::string url = BaseURL + "/downloads/client/manifest.txt";
  support::HttpURL parsed;
  if (support::Error e = support::ParseHttpURL(url, &parsed)) return support::Errorf("build manifest request: %w", e);

  const bool keyed = !PublicKey.empty();
  std::string body;  // a signed manifest is checked whole before any line is read
  manifestParser parser;
  bool ok = false;
  support::Error fail = client().Get(
      ctx, url,
      [&](int status) {
        if (status != 200) return support::Errorf("update server returned %d", status);
        ok = true;
        return support::Error();
      },
      [&](std::string_view chunk) {
        if (keyed) return keepSignedBody(&body, chunk);
        return parser.Feed(chunk) ? support::Error() : errStopReading;
      });
  bool refused = false;
  if (ok && keyed) {
    // Nothing of a broken transfer or an unsigned text is used.
    if (!fail) fail = checkSignedManifest(ctx, client(), PublicKey, url, body, &manifestSignature_);
    ok = !fail;
    refused = fail.Is(ErrManifestNotSigned);
    if (ok) {
      signedManifest_ = std::move(body);
      *entries = parseManifest(support::ReadFromString(signedManifest_));
      return support::Error();
    }
  }
  // A body that breaks off after a 200 still yields the lines read before the break.
  if (ok) {
    *entries = parser.Finish();
    return support::Error();
  }
  std::vector<ManifestEntry> cached = loadCachedManifest();
  if (!cached.empty()) {
    *entries = std::move(cached);
    *fromCache = true;
    if (refused) refused_ = fail;
    return support::Error();
  }
  // The site answered; it is not unreachable, it is not trusted.
  if (refused) return fail;
  return support::Errorf("cannot reach the update server at %s: %w", BaseURL, fail);
}

std::vector<ManifestEntry> Patcher::loadCachedManifest() const {
  if (!PublicKey.empty()) {
    // The client folder is the player's: the copy counts only if it still verifies.
    std::string text = readVerifiedManifest(PublicKey, support::JoinPath(ClientDir, kManifestName));
    return parseManifest(support::ReadFromString(text));
  }
  support::File f;
  if (support::File::OpenRead(support::JoinPath(ClientDir, kManifestName), &f)) return {};
  return parseManifest([&f](char* buf, size_t n, size_t* got) { return f.Read(buf, n, got); });
}

void Patcher::saveManifest(const std::vector<ManifestEntry>& entries) const {
  if (!PublicKey.empty()) {
    // Only the bytes as served verify again later.
    if (!signedManifest_.empty())
      writeSignedManifest(support::JoinPath(ClientDir, kManifestName), signedManifest_, manifestSignature_);
    return;
  }
  std::string text = formatManifest(entries);
  std::string target = support::JoinPath(ClientDir, kManifestName);
  std::string tmp = target + ".tmp";
  support::File f;
  if (support::File::Create(tmp, &f)) return;
  support::Error e = f.Write(text);
  support::Error c = f.Close();
  if (e || c) {
    support::RemoveFile(tmp);
    return;
  }
  if (support::ReplaceFile(tmp, target)) support::RemoveFile(tmp);
}

support::Error Patcher::Run(const support::Context& ctx, UpdateResult* result) {
  *result = UpdateResult();
  if (BaseURL.empty()) return ErrNoUpdateServer;
  if (ClientDir.empty()) return errNoClientDir;
  report(0, "Checking for updates...");

  std::vector<ManifestEntry> entries;
  bool fromCache = false;
  if (support::Error e = fetchManifest(ctx, &entries, &fromCache)) return e;
  if (entries.empty()) {
    report(1, "No client files published by this server");
    return support::Error();
  }

  UpdateResult r;
  r.Checked = static_cast<int>(entries.size());
  r.FromCache = fromCache;
  r.Refused = refused_;
  std::vector<ManifestEntry> fetch;
  const double n = static_cast<double>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    report(0.05 * static_cast<double>(i + 1) / n, "Checking for updates...");
    const ManifestEntry& e = entries[i];
    if (isSkipped(e.Path)) {
      ++r.Skipped;
      continue;
    }
    if (hashFileXX(localPath(e)) != e.Hash) fetch.push_back(e);
  }

  if (fetch.empty()) {
    report(1, fromCache ? "Verified against the manifest on disk (server unreachable)" : "Client is up to date");
    *result = r;
    return support::Error();
  }
  if (fromCache) {
    report(1, support::Sprintf("%d file(s) differ, and the update server is unreachable", fetch.size()));
    *result = r;
    return support::Error();
  }

  // A file listed twice, in any spelling ("a//b" and "a/b", or "A.pak" and
  // "a.pak" where names ignore case), is fetched once: two workers must never
  // share one ".part" file. Verification still checks every entry.
  std::vector<ManifestEntry> transfers;
  std::set<std::string> listed;
  for (const ManifestEntry& e : fetch) {
    if (listed.insert(support::FileKey(e.Path)).second) transfers.push_back(e);
  }
  int64_t total = 0;
  for (const ManifestEntry& e : transfers) total += e.Size;
  if (support::Error e = download(ctx, transfers, total)) {
    *result = r;
    return e;
  }

  report(0.95, "Verifying...");
  for (const ManifestEntry& e : fetch) {
    std::string got = hashFileXX(localPath(e));
    if (got != e.Hash) {
      *result = r;
      return support::Errorf("verification failed for %s (expected %s, got %s)", e.Path, e.Hash, got);
    }
    ++r.Updated;
    r.Bytes += e.Size;
  }

  saveManifest(entries);
  report(1, support::Sprintf("Updated %d file(s)", r.Updated));
  *result = r;
  return support::Error();
}

support::Error Patcher::download(const support::Context& ctx, const std::vector<ManifestEntry>& entries,
                                 int64_t total) {
  support::Context shared = ctx.WithCancel();
  std::atomic<size_t> next{0};  // the queue: entries are taken in list order
  std::atomic<int64_t> done{0};
  std::atomic<bool> failed{false};
  support::Error first;

  auto onBytes = [&](int64_t count) {
    int64_t now = done.fetch_add(count) + count;
    double x = static_cast<double>(now) / static_cast<double>(total > 0 ? total : 1);
    auto percent = static_cast<int64_t>(100 * x);
    int64_t doneMB = now / (1 << 20);
    int64_t totalMB = std::max<int64_t>(total, 1 << 20) / (1 << 20);
    report(0.05 + 0.9 * x, support::Sprintf("Downloading... %d%% (%d / %d MB)", percent, doneMB, totalMB));
  };
  auto worker = [&] {
    for (;;) {
      size_t i = next.fetch_add(1);
      if (i >= entries.size() || shared.Done()) return;
      if (support::Error e = downloadOne(shared, entries[i], onBytes)) {
        bool expected = false;
        if (failed.compare_exchange_strong(expected, true)) first = e;
        shared.Cancel();
        return;
      }
    }
  };

  size_t count = std::min<size_t>(entries.size(), kMaxDownloadWorkers);
  std::vector<std::thread> workers;
  workers.reserve(count);
  for (size_t i = 0; i < count; ++i) workers.emplace_back(worker);
  for (std::thread& t : workers) t.join();
  if (failed.load()) return first;
  support::Error e = shared.Err();
  shared.Cancel();  // releases nothing the parent sees: the derived context ends here
  return e;
}

support::Error Patcher::downloadOne(const support::Context& ctx, const ManifestEntry& entry,
                                    const std::function<void(int64_t)>& onBytes) {
  if (isSkipped(entry.Path)) return support::Error();
  const std::string& name = entry.Path;
  std::string local = localPath(entry);
  if (support::Error e = support::MakeDirs(support::DirName(local))) {
    return support::Errorf("create directory for %s: %w", name, e);
  }
  std::string url = downloadURL(entry);
  support::HttpURL parsed;
  if (support::Error e = support::ParseHttpURL(url, &parsed))
    return support::Errorf("build request for %s: %w", name, e);

  std::string part = local + ".part";
  support::File file;
  blockWriter blocks(&file);
  progressWriter pw{[&blocks](std::string_view d) { return blocks.Write(d); }, onBytes};
  support::Error answer;  // the refusal of the status step, returned as it is
  support::Error e = client().Get(
      ctx, url,
      [&](int status) {
        if (status != 200) return answer = support::Errorf("download %s: server returned %d", name, status);
        if (support::Error ce = support::File::Create(part, &file)) {
          return answer = support::Errorf("create %s: %w", name, ce);
        }
        return support::Error();
      },
      [&](std::string_view chunk) { return pw.Write(chunk); });
  if (answer) return answer;
  if (!file.is_open()) return support::Errorf("download %s: %w", name, e);

  if (!e) e = blocks.Flush();
  support::Error closed = file.Close();
  if (e || closed) {
    support::RemoveFile(part);
    return support::Errorf("write %s: %w", name, e ? e : closed);
  }
  // One rename over the old file: there is never a moment without the file.
  if (support::Error re = support::ReplaceFile(part, local)) {
    support::RemoveFile(part);
    return support::Errorf("replace %s: %w", name, re);
  }
  return support::Error();
}

}  // namespace vornlaunch
