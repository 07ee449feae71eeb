#include "vornlaunch/patcher.h"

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
#include "vornlaunch/signed_manifest.h"
#include "xxhash.h"

namespace vornlaunch {

const support::Error ErrNoUpdateServer = support::Error::New("no update server configured");

namespace {

const support::Error errNoClientDir = support::Error::New("no client directory");
// Ends a manifest transfer whose text has stopped being read.
const support::Error errStopReading = support::Error::New("manifest reading ended");

constexpr const char* kManifestName = "manifest.txt";
// "<part>.info" labels the partial file "<part>".
constexpr std::string_view kLabelExt = ".info";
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

std::string hashFileXX(const std::string& path) {
  support::File f;
  std::string digest;
  if (!support::File::OpenRead(path, &f)) hashOpen(support::Context::Background(), &f, &digest);
  return digest;
}

void Patcher::findOwnFiles() {
  own_.clear();
  std::vector<std::string> paths = {support::JoinPath(ClientDir, kHandoffPath)};
  std::string program;
  if (!support::ExecutablePath(&program)) {
    paths.push_back(program);
    paths.push_back(support::JoinPath(support::DirName(program), kConfigFileName));
  }
  for (const std::string& path : paths) {
    support::FileID id;
    if (!support::FileIdentity(path, &id)) own_.push_back(id);
  }
}

support::Error Patcher::checkLocal(const support::Context& ctx, const std::string& path, bool* own,
                                   std::string* digest) const {
  *own = false;
  digest->clear();
  if (support::Error e = ctx.Err()) return e;
  support::File f;
  if (support::File::OpenRead(path, &f)) return support::Error();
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

std::unique_ptr<Patcher> newPatcher(const Config& cfg) {
  if (cfg.UpdateURL.empty()) return nullptr;
  std::string dir;
  if (cfg.ResolveClientDir(&dir)) return nullptr;
  auto p = std::make_unique<Patcher>();
  p->BaseURL = cfg.UpdateURL;
  p->ClientDir = dir;
  p->PublicKey = ManifestPublicKey;
  applyRetryBase(p.get());
  return p;
}

void applyRetryBase(Patcher* p) {
  if (const char* ms = std::getenv("VORN_RETRY_BASE_MS")) {
    if (auto v = support::ParseUint64(ms)) p->RetryBase = std::chrono::milliseconds(*v);
  }
}

support::Error runUpdate(const support::Context& ctx, const Config& cfg, ProgressFn progress, UpdateResult* result,
                         NoticeFn notice) {
  *result = UpdateResult();
  std::unique_ptr<Patcher> p = newPatcher(cfg);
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

std::string partialFile(std::string_view path, uint64_t seed) {
  std::string key = support::FileKey(path);
  return support::Sprintf("%s/%016x.part", kPartialDir, static_cast<uint64_t>(XXH64(key.data(), key.size(), seed)));
}

std::string Patcher::downloadURL(const ManifestEntry& entry) const {
  // Spaces, "%", "#" and "?" in file names travel escaped, so every HTTP stack
  // and every static web server sees the same file name.
  return BaseURL + "/downloads/client/" + support::EscapeURLPath(entry.Path);
}

// How one try of a transfer ended, and whether another may help.
enum class failKind {
  permanent,  // another try cannot help
  transient,  // the network or the server failed for now
  digest,     // the bytes arrived whole but were not the listed ones
  restart,    // the resumed part was refused: start again from zero, at once
};

struct Patcher::attempt {
  support::Error err;
  failKind kind = failKind::permanent;
  support::Clock::duration wait{-1};  // the server's Retry-After; negative when absent
  std::string reason;                 // for the retry line
};

namespace {

using Clock = support::Clock;

bool transientStatus(int status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// Retry-After in seconds, up to kMaxRetryAfter; negative when absent or a date.
Clock::duration retryAfter(const std::string& text) {
  auto n = support::ParseUint64(text);
  if (!n) return Clock::duration(-1);
  if (*n >= 30) return kMaxRetryAfter;
  return std::chrono::seconds(*n);
}

// The short reason of a transport error: its text without "GET <url>: ".
std::string transportReason(const support::Error& e) {
  if (e.Is(support::ErrHttpTimeout)) return "the request timed out";
  std::string m = e.message();
  size_t at = m.rfind(": ");
  return at == std::string::npos ? m : m.substr(at + 2);
}

// A failure of the answer itself: a status other than the one wanted.
Patcher::attempt statusFailure(support::Error err, int status, const std::string& retry) {
  Patcher::attempt a;
  a.err = std::move(err);
  a.kind = transientStatus(status) ? failKind::transient : failKind::permanent;
  a.wait = retryAfter(retry);
  a.reason = support::Sprintf("the server answered %d", status);
  return a;
}

// A failure of the network, or the end of the run's context.
Patcher::attempt transportFailure(const support::Context& ctx, support::Error err, const support::Error& cause) {
  Patcher::attempt a;
  a.err = std::move(err);
  bool network = cause.Is(support::ErrHttpConnection) || cause.Is(support::ErrHttpTimeout);
  a.kind = network && !ctx.Done() ? failKind::transient : failKind::permanent;
  a.reason = transportReason(cause);
  return a;
}

// Waits `d` unless the context ends first; false when it ended.
bool sleepFor(const support::Context& ctx, Clock::duration d) {
  for (auto end = Clock::now() + d; Clock::now() < end;) {
    if (ctx.Done()) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(support::kPollSlice, end - Clock::now()));
  }
  return !ctx.Done();
}

}  // namespace

void Patcher::notice(const std::string& text) {
  std::lock_guard<std::mutex> lock(progressMu_);
  if (Notice) Notice(text);
}

Clock::duration Patcher::backoff(int retry) {
  uint64_t x;
  {
    std::lock_guard<std::mutex> lock(randMu_);
    if (rand_ == 0) rand_ = (static_cast<uint64_t>(std::random_device()()) << 32 | std::random_device()()) | 1;
    rand_ ^= rand_ << 13;
    rand_ ^= rand_ >> 7;
    rand_ ^= rand_ << 17;
    x = rand_;
  }
  // Between 0.75 and 1.25 times the doubled base: workers that failed
  // together do not all come back at the same moment.
  double jitter = 0.75 + 0.5 * static_cast<double>(x >> 11) / static_cast<double>(1ull << 53);
  auto base = std::chrono::duration<double>(RetryBase) * static_cast<double>(1 << retry) * jitter;
  return std::chrono::duration_cast<Clock::duration>(base);
}

bool Patcher::again(const support::Context& ctx, const std::string& name, tries* t, const attempt& a,
                    Clock::duration* wait) {
  *wait = Clock::duration::zero();
  // A refused resume: from zero, at once. (Only a resumed try can be refused.)
  if (a.kind == failKind::restart) {
    t->whole = true;
    return true;
  }
  if (a.kind == failKind::permanent || ctx.Done()) return false;
  if (a.kind == failKind::digest) {
    // Once: a cache at the edge may have served a stale copy.
    if (t->digestRetried) return false;
    t->digestRetried = true;
    t->whole = true;
  }
  if (t->retries >= MaxRetries) return false;
  Clock::duration d = a.wait >= Clock::duration::zero() ? a.wait : backoff(t->retries);
  if (auto deadline = ctx.Deadline(); deadline && Clock::now() + d >= *deadline) return false;
  ++t->retries;
  ++retries_;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d + std::chrono::milliseconds(500)).count();
  notice(support::Sprintf("Retrying %s in %d s: %s", name, seconds, a.reason));
  *wait = d;
  return true;
}

support::Error Patcher::untilWait(const support::Context& ctx, const std::string& name, tries* t,
                                  const std::function<attempt(bool whole)>& once, Clock::duration* wait) {
  *wait = Clock::duration::zero();
  for (;;) {
    attempt a = once(t->whole);
    // A try from zero starts a partial file of its own: should it break, the
    // next try goes on from there.
    t->whole = false;
    if (!a.err) return support::Error();
    if (!again(ctx, name, t, a, wait) || *wait > Clock::duration::zero()) return a.err;
  }
}

support::Error Patcher::withRetries(const support::Context& ctx, const std::string& name,
                                    const std::function<attempt(bool whole)>& once) {
  tries t;
  for (;;) {
    Clock::duration wait;
    support::Error e = untilWait(ctx, name, &t, once, &wait);
    if (wait == Clock::duration::zero() || !sleepFor(ctx, wait)) return e;
  }
}

Patcher::attempt Patcher::manifestOnce(const support::Context& ctx, const std::string& url,
                                       std::vector<ManifestEntry>* entries, int* status, std::string* text) {
  if (text) text->clear();
  manifestParser parser;
  attempt fail;
  int64_t declared = -1, got = 0;
  bool answered = false, stopped = false;
  support::Error e = client().Fetch(
      ctx, url, support::HttpClient::Request(),
      [&](const support::HttpClient::Response& head) {
        *status = head.status;
        if (head.status != 200) {
          fail =
              statusFailure(support::Errorf("update server returned %d", head.status), head.status, head.retry_after);
          return fail.err;
        }
        answered = true;
        declared = head.content_length;
        return support::Error();
      },
      [&](std::string_view chunk) {
        got += static_cast<int64_t>(chunk.size());
        if (text) return keepSignedBody(text, chunk);
        if (parser.Feed(chunk)) return support::Error();
        stopped = true;
        return errStopReading;
      });
  if (fail.err) return fail;
  // A manifest over a bound is refused whole, like one cut short: using the
  // lines before it would drop every file after them without a word. The
  // site sends the same bytes again, so no retry.
  if (stopped) return transportFailure(ctx, parser.err(), parser.err());
  if (e) return transportFailure(ctx, e, e);
  if (answered && declared >= 0 && got < declared) {
    return transportFailure(
        ctx,
        support::Error::Wrap(support::Sprintf("GET %s: the body ended after %d of %d bytes", url, got, declared),
                             support::ErrHttpConnection),
        support::ErrHttpConnection);
  }
  if (!text) *entries = parser.Finish();
  return attempt();
}

support::Error Patcher::fetchManifest(const support::Context& ctx, std::vector<ManifestEntry>* entries,
                                      bool* fromCache) {
  entries->clear();
  *fromCache = false;
  std::string url = BaseURL + "/downloads/client/manifest.txt";
  support::HttpURL parsed;
  if (support::Error e = support::ParseHttpURL(url, &parsed)) return support::Errorf("build manifest request: %w", e);

  // Each try parses afresh: lines of a body that broke off are never used.
  std::vector<ManifestEntry> fetched;
  int status = 0;
  support::Error fail = fetchList(ctx, url, "the manifest", listKind::client, &fetched, &status);
  if (!fail) {
    // The whole manifest has arrived (and, with a key, verified).
    *entries = std::move(fetched);
    return support::Error();
  }
  const bool refused = fail.Is(ErrManifestNotSigned) || fail.Is(ErrManifestReplayed);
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

support::Error Patcher::fetchList(const support::Context& ctx, const std::string& url, const std::string& name,
                                  listKind kind, std::vector<ManifestEntry>* entries, int* status) {
  *status = 0;
  const bool keyed = !PublicKey.empty();
  std::string text;  // with a key the list is held whole and checked before a line is read
  support::Error e =
      withRetries(ctx, name, [&](bool) { return manifestOnce(ctx, url, entries, status, keyed ? &text : nullptr); });
  if (e || !keyed) return e;
  std::string signature;
  if (support::Error refused = checkSignedManifest(ctx, client(), PublicKey, url, text, &signature)) return refused;
  support::Error unreadable;
  std::vector<ManifestEntry> listed = parseManifest(support::ReadFromString(text), &unreadable);
  if (unreadable) return unreadable;
  int64_t serial = 0;
  if (support::Error refused = checkSignedList(text, listed, kind, &serial)) return refused;
  // An older list the operator once signed would bring back what a newer one replaced.
  std::string memory = support::JoinPath(ClientDir, serialFileName(kind));
  if (support::Error replayed = checkSerialOrder(memory, serial, text)) return replayed;
  rememberSerial(memory, serial, text);
  *entries = std::move(listed);
  signedManifest_ = std::move(text);
  manifestSignature_ = std::move(signature);
  return support::Error();
}

std::vector<ManifestEntry> Patcher::loadCachedManifest() const {
  if (!PublicKey.empty()) {
    // The client folder is the player's: the copy counts only if it still verifies.
    std::string text = readVerifiedManifest(PublicKey, support::JoinPath(ClientDir, kManifestName));
    std::vector<ManifestEntry> cached = parseManifest(support::ReadFromString(text));
    // A copy the site's list would no longer pass for (one kept by an older launcher) is no copy.
    int64_t serial = 0;
    if (checkSignedList(text, cached, listKind::client, &serial)) return {};
    return cached;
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
    removeStaleParts(entries);
    report(1, "No client files published by this server");
    return support::Error();
  }

  UpdateResult r;
  r.Checked = static_cast<int>(entries.size());
  r.FromCache = fromCache;
  r.Refused = refused_;
  std::vector<ManifestEntry> fetch;
  findOwnFiles();
  const double n = static_cast<double>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    report(0.05 * static_cast<double>(i + 1) / n, "Checking for updates...");
    const ManifestEntry& e = entries[i];
    if (isSkipped(e.Path)) {
      ++r.Skipped;
      continue;
    }
    bool own = false;
    std::string digest;
    if (support::Error err = checkLocal(ctx, localPath(e), &own, &digest)) {
      *result = r;
      return err;
    }
    if (own) {
      ++r.Skipped;
    } else if (digest != e.Hash) {
      fetch.push_back(e);
    }
  }

  if (fetch.empty()) {
    if (!fromCache) removeStaleParts(entries);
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
  std::map<std::string, ManifestEntry> fetched;  // file key -> the entry its transfer was checked against
  for (const ManifestEntry& e : fetch) {
    if (fetched.emplace(support::FileKey(e.Path), e).second) transfers.push_back(e);
  }
  int64_t total = 0;
  for (const ManifestEntry& e : transfers) total += e.Size;
  support::Error failed = download(ctx, transfers, total);
  r.Transferred = transferred_.load();
  r.Listed = total;
  r.Retries = retries_.load();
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

  saveManifest(entries);
  removeStaleParts(entries);
  report(1, support::Sprintf("Updated %d file(s)", r.Updated));
  *result = r;
  return support::Error();
}

support::Error Patcher::download(const support::Context& ctx, const std::vector<ManifestEntry>& entries,
                                 int64_t total) {
  support::Context shared = ctx.WithCancel();

  // One lock around the count and its report: a worker that counted later
  // never shows a smaller figure after one that counted earlier.
  std::mutex countMu;
  int64_t done = 0;
  auto onBytes = [&](int64_t count) {
    std::lock_guard<std::mutex> lock(countMu);
    done += count;
    double x = static_cast<double>(done) / static_cast<double>(total > 0 ? total : 1);
    auto percent = static_cast<int64_t>(100 * x);
    int64_t doneMB = done / (1 << 20);
    int64_t totalMB = std::max<int64_t>(total, 1 << 20) / (1 << 20);
    report(0.05 + 0.9 * x, support::Sprintf("Downloading... %d%% (%d / %d MB)", percent, doneMB, totalMB));
  };

  // A file waiting for its next try waits in `later`, not in a worker: the
  // other files go on arriving meanwhile, so a flaky network costs the run
  // little more than the tries themselves.
  struct job {
    size_t index = 0;
    tries t;
    int64_t shown = 0;  // bytes of this file already counted in the progress
    Clock::time_point at;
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
            [&](bool whole) { return transferOnce(shared, target, whole, &j.shown, onBytes); }, &wait);
      }

      lock.lock();
      --running;
      if (err && wait == Clock::duration::zero()) {
        if (!failed) first = err;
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
  if (failed) return first;
  support::Error e = shared.Err();
  shared.Cancel();  // releases nothing the parent sees: the derived context ends here
  return e;
}

support::Error Patcher::targetFor(const ManifestEntry& entry, const std::string& part, transferTarget* target) {
  const std::string& name = entry.Path;
  std::string local = localPath(entry);
  if (support::Error e = support::MakeDirs(support::DirName(local))) {
    return support::Errorf("create directory for %s: %w", name, e);
  }
  std::string url = downloadURL(entry);
  support::HttpURL parsed;
  if (support::Error e = support::ParseHttpURL(url, &parsed))
    return support::Errorf("build request for %s: %w", name, e);
  *target = transferTarget{name, url, local, entry.Hash, entry.Size, support::JoinPath(ClientDir, part), entry.Sha256};
  return support::Error();
}

support::Error Patcher::downloadOne(const support::Context& ctx, const ManifestEntry& entry,
                                    const std::function<void(int64_t)>& onBytes) {
  if (isSkipped(entry.Path)) return support::Error();
  transferTarget target;
  if (support::Error e = targetFor(entry, partialFile(entry.Path), &target)) return e;
  return downloadTo(ctx, target, onBytes);
}

namespace {

// What "<part>.info" holds: the digest and size the partial file belongs
// to, and its SHA-256 when one is listed (a label without it, as older
// launchers wrote, then never matches: the SHA-256 must cover every byte).
std::string partLabel(const transferTarget& t) {
  if (t.sha256.empty()) return support::Sprintf("%s\t%d\n", t.hash, t.size);
  return support::Sprintf("%s\t%d\t%s%s\n", t.hash, t.size, kSha256Prefix, t.sha256);
}

// Whether the file at `path` reads as a label of partLabel's form: one line,
// a digest, a tab and a size first.
bool isPartLabel(const std::string& path) {
  constexpr size_t kMaxLabel = 1024;  // far more than any label; a player's file may be huge
  support::File f;
  if (support::File::OpenRead(path, &f)) return false;
  std::string text(kMaxLabel + 1, '\0');
  size_t have = 0;
  for (size_t got = 1; got > 0 && have < text.size(); have += got) {
    if (f.Read(text.data() + have, text.size() - have, &got)) return false;
  }
  text.resize(have);
  if (text.size() > kMaxLabel || text.empty() || text.back() != '\n' || text.find('\n') + 1 != text.size())
    return false;
  std::vector<std::string_view> fields = support::Split(std::string_view(text).substr(0, text.size() - 1), '\t');
  return fields.size() >= 2 && !fields[0].empty() && !fields[1].empty() &&
         fields[1].find_first_not_of("0123456789") == std::string_view::npos;
}

// Where a transfer may go on from: the length of a ".part" file that belongs
// to `t`, with `state` fed its bytes and `file` open at its end; 0 when there
// is nothing to resume.
int64_t resumePoint(const transferTarget& t, const std::string& part, const std::string& info, support::File* file,
                    XXH64_state_t* state, support::Sha256* strong) {
  std::string label;
  if (support::ReadFile(info, &label) || label != partLabel(t)) return 0;
  if (support::File::OpenReadWrite(part, file)) return 0;
  std::unique_ptr<char[]> buf(new char[kHashChunk]);
  int64_t have = 0;
  for (;;) {
    size_t got = 0;
    if (file->Read(buf.get(), kHashChunk, &got) || have + static_cast<int64_t>(got) > t.size) {
      file->Close();
      XXH64_reset(state, 0);
      if (strong) strong->Reset();
      return 0;
    }
    if (got == 0) break;
    XXH64_update(state, buf.get(), got);
    if (strong) strong->Update(std::string_view(buf.get(), got));
    have += static_cast<int64_t>(got);
  }
  if (have == 0) file->Close();
  return have;
}

// "bytes FIRST-LAST/TOTAL" naming exactly the bytes from `from` to the end of `size`.
bool rangeMatches(const std::string& text, int64_t from, int64_t size) {
  return text == support::Sprintf("bytes %d-%d/%d", from, size - 1, size);
}

}  // namespace

support::Error Patcher::downloadTo(const support::Context& ctx, const transferTarget& target,
                                   const std::function<void(int64_t)>& onBytes) {
  int64_t shown = 0;  // bytes of this file already counted in the progress
  return withRetries(ctx, target.name, [&](bool whole) { return transferOnce(ctx, target, whole, &shown, onBytes); });
}

Patcher::attempt Patcher::transferOnce(const support::Context& ctx, const transferTarget& t, bool whole, int64_t* shown,
                                       const std::function<void(int64_t)>& onBytes) {
  const std::string& name = t.name;
  const std::string& part = t.part;
  const std::string info = t.part + std::string(kLabelExt);
  XXH64_state_t state;
  XXH64_reset(&state, 0);
  // Fed only when a SHA-256 is listed: a plain list costs what it always did.
  std::optional<support::Sha256> strong;
  if (!t.sha256.empty()) strong.emplace();
  support::Sha256* checkStrong = strong ? &*strong : nullptr;
  support::File file;
  int64_t offset = whole ? 0 : resumePoint(t, part, info, &file, &state, checkStrong);
  auto dropPart = [&] {
    file.Close();
    support::RemoveFile(part);
    support::RemoveFile(info);
  };
  auto fail = [&](support::Error err, failKind kind, std::string reason) {
    attempt a;
    a.err = std::move(err);
    a.kind = kind;
    a.reason = std::move(reason);
    return a;
  };
  if (offset == 0) {
    dropPart();
    // The label goes first: a ".part" without its label is never resumed.
    support::File label;
    support::Error le = support::MakeDirs(support::DirName(info));
    if (!le) le = support::File::Create(info, &label);
    if (!le) le = label.Write(partLabel(t));
    if (support::Error ce = label.Close(); !le) le = ce;
    if (le) return fail(support::Errorf("create %s: %w", name, le), failKind::permanent, "");
  }
  auto tooLong = [&] {
    return fail(support::Errorf("download %s: the server sent more than the %d bytes listed", name, t.size),
                failKind::permanent, "");
  };
  auto progress = [&](int64_t pos) {
    if (pos <= *shown) return;
    if (onBytes) onBytes(pos - *shown);
    *shown = pos;
  };
  progress(offset);

  int64_t pos = offset;
  bool bodyStarted = offset > 0;  // a failure from here on is one of writing the body
  blockWriter blocks(&file);
  attempt refused;  // set by the callbacks when they stop the transfer
  support::Error fetched;
  // An empty file is asked for too: its answer must be empty as well.
  if (offset < t.size || offset == 0) {
    support::HttpClient::Request req;
    req.from = offset;
    fetched = client().Fetch(
        ctx, t.url, req,
        [&](const support::HttpClient::Response& head) {
          if (offset > 0 && head.status == 200) {
            // No range support: the whole file follows, and is kept from its first byte.
            file.Close();
            XXH64_reset(&state, 0);
            if (checkStrong) checkStrong->Reset();
            pos = 0;
          } else if (offset > 0 && (head.status == 416 ||
                                    (head.status == 206 && !rangeMatches(head.content_range, offset, t.size)))) {
            refused = fail(support::Errorf("download %s: the server refused to resume (%d %s)", name, head.status,
                                           head.content_range),
                           failKind::restart, "");
            return refused.err;
          } else if (head.status != 200 && !(offset > 0 && head.status == 206)) {
            refused = statusFailure(support::Errorf("download %s: server returned %d", name, head.status), head.status,
                                    head.retry_after);
            return refused.err;
          }
          if (head.content_length >= 0 && pos + head.content_length > t.size) {
            refused = tooLong();
            return refused.err;
          }
          if (!file.is_open()) {
            if (support::Error ce = support::File::Create(part, &file)) {
              refused = fail(support::Errorf("create %s: %w", name, ce), failKind::permanent, "");
              return refused.err;
            }
          }
          bodyStarted = true;
          return support::Error();
        },
        [&](std::string_view chunk) {
          transferred_ += static_cast<int64_t>(chunk.size());
          if (pos + static_cast<int64_t>(chunk.size()) > t.size) {
            refused = tooLong();
            return refused.err;
          }
          XXH64_update(&state, chunk.data(), chunk.size());
          if (checkStrong) checkStrong->Update(chunk);
          if (support::Error we = blocks.Write(chunk)) {
            refused = fail(support::Errorf("write %s: %w", name, we), failKind::permanent, "");
            return refused.err;
          }
          pos += static_cast<int64_t>(chunk.size());
          progress(pos);
          return support::Error();
        });
  }
  support::Error flushed = file.is_open() ? blocks.Flush() : support::Error();
  support::Error closed = file.Close();

  attempt a;
  if (refused.err) {
    a = refused;
  } else if (fetched) {
    a = transportFailure(ctx, support::Errorf(bodyStarted ? "write %s: %w" : "download %s: %w", name, fetched),
                         fetched);
    if (bodyStarted) a.reason = support::Sprintf("the transfer broke off after %d of %d bytes", pos, t.size);
  } else if (flushed || closed) {
    a = fail(support::Errorf("write %s: %w", name, flushed ? flushed : closed), failKind::permanent, "");
  } else if (pos < t.size) {
    a = fail(support::Errorf("write %s: the transfer ended after %d of the %d bytes listed", name, pos, t.size),
             failKind::transient, support::Sprintf("the transfer broke off after %d of %d bytes", pos, t.size));
  }
  if (a.err) {
    // A prefix of the right file stays for the next try, in this run or a later one.
    bool keep = (a.kind == failKind::transient || ctx.Done()) && pos > 0 && !flushed && !closed;
    if (!keep) dropPart();
    return a;
  }

  std::string got = support::Sprintf("%016x", static_cast<uint64_t>(XXH64_digest(&state)));
  if (got != t.hash) {
    dropPart();
    return fail(support::Errorf("verification failed for %s (expected %s, got %s)", name, t.hash, got),
                failKind::digest, "the file did not match its digest");
  }
  if (checkStrong) {
    // XXH64 guards against accidents only: whoever chooses the bytes can
    // match it at will. The SHA-256 the operator listed decides.
    std::string gotStrong;
    if (support::Error he = checkStrong->Finish(&gotStrong)) {
      dropPart();
      return fail(support::Errorf("verify %s: %w", name, he), failKind::permanent, "");
    }
    if (gotStrong != t.sha256) {
      dropPart();
      return fail(support::Errorf("verification failed for %s (expected %s, got %s)", name, t.sha256, gotStrong),
                  failKind::digest, "the file did not match its digest");
    }
  }
  // One rename over the old file: there is never a moment without the file.
  if (support::Error re = support::ReplaceFile(part, t.local)) {
    dropPart();
    return fail(support::Errorf("replace %s: %w", name, re), failKind::permanent, "");
  }
  support::RemoveFile(info);
  return attempt();
}

void Patcher::removeStaleParts(const std::vector<ManifestEntry>& entries) const {
  // The updater's own folder: a label proves its partial file. Names other
  // than a client file's (the launcher's own download) stay for a later run.
  const std::string own = support::JoinPath(ClientDir, kPartialDir);
  std::vector<support::DirEntry> names;
  if (!support::ListDir(own, &names)) {
    for (const support::DirEntry& d : names) {
      std::string_view n = d.name;
      if (d.dir || n.size() != 16 + std::strlen(kPartInfoSuffix) || !support::HasSuffix(n, kPartInfoSuffix) ||
          n.substr(0, 16).find_first_not_of("0123456789abcdef") != std::string_view::npos) {
        continue;
      }
      std::string info = support::JoinPath(own, d.name);
      if (!isPartLabel(info)) continue;
      // The partial file first: one without its label would never go.
      support::RemoveFile(info.substr(0, info.size() - kLabelExt.size()));
      support::RemoveFile(info);
    }
    support::RemoveEmptyDir(own);  // only once nothing is left in it
  }

  // Earlier versions kept "<file>.part" and "<file>.part.info" beside the
  // file. The player's files may have such names too: only a label that
  // reads as one goes, with the partial file beside it, and never a listed file.
  std::set<std::string> listed;  // file keys: a listed file in any spelling
  for (const ManifestEntry& e : entries) listed.insert(support::FileKey(e.Path));
  const std::string ownKey = support::FileKey(kPartialDir);
  // Folders of the client only; a deep tree is cut off rather than followed forever.
  std::function<void(const std::string&, const std::string&, int)> walk = [&](const std::string& dir,
                                                                              const std::string& rel, int depth) {
    std::vector<support::DirEntry> found;
    if (depth > 64 || support::ListDir(dir, &found)) return;
    for (const support::DirEntry& d : found) {
      std::string relName = rel.empty() ? d.name : rel + "/" + d.name;
      if (d.dir) {
        if (support::FileKey(relName) != ownKey) walk(support::JoinPath(dir, d.name), relName, depth + 1);
        continue;
      }
      if (!support::HasSuffix(d.name, kPartInfoSuffix) || listed.count(support::FileKey(relName))) continue;
      std::string info = support::JoinPath(dir, d.name);
      if (!isPartLabel(info)) continue;
      if (!listed.count(support::FileKey(relName.substr(0, relName.size() - kLabelExt.size()))))
        support::RemoveFile(info.substr(0, info.size() - kLabelExt.size()));
      support::RemoveFile(info);
    }
  };
  walk(ClientDir, "", 0);
}

}  // namespace vornlaunch
