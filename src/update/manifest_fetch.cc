#include "update/manifest_fetch.h"

#include <utility>

#include "support/format.h"
#include "support/fs.h"
#include "support/http.h"
#include "support/sha256.h"
#include "support/strings.h"

namespace update {

namespace {

// Ends a manifest transfer whose text has stopped being read.
const support::Error errStopReading = support::Error::New("manifest reading ended");

constexpr const char* kManifestName = "manifest.txt";

// Holds a signed manifest's body up to kMaxSignedManifest.
support::Error keepSignedBody(std::string* body, std::string_view chunk) {
  if (body->size() + chunk.size() > kMaxSignedManifest) {
    return support::Errorf("the manifest is over the %d bytes a signed manifest may have", kMaxSignedManifest);
  }
  body->append(chunk);
  return support::Error();
}

// Whether the path of `baseURL` names the site's folder of downloads or
// something in it, rather than the site's root.
bool pointsIntoDownloads(const std::string& baseURL) {
  support::HttpURL u;
  if (support::ParseHttpURL(baseURL, &u)) return false;
  std::string_view path = u.target;
  path = path.substr(0, path.find('?'));
  for (std::string_view element : support::Split(path, '/')) {
    if (support::EqualFold(element, "downloads")) return true;
  }
  return false;
}

}  // namespace

attempt manifestSource::once(const support::Context& ctx, const std::string& url, std::vector<ManifestEntry>* entries,
                             int* status, std::string* text) {
  if (text) text->clear();
  manifestParser parser;
  attempt fail;
  int64_t declared = -1, got = 0;
  bool answered = false, stopped = false;
  support::Error e = client_().Fetch(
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

support::Error manifestSource::fetch(const support::Context& ctx, std::vector<ManifestEntry>* entries,
                                     bool* fromCache) {
  entries->clear();
  *fromCache = false;
  refused_ = failure_ = support::Error();
  answered_ = false;
  std::string url = baseURL_ + "/downloads/client/manifest.txt";
  support::HttpURL parsed;
  if (support::Error e = support::ParseHttpURL(url, &parsed)) {
    return support::Error::Wrap(support::Sprintf("URL under [Update] is not a web address: %q", baseURL_), e);
  }

  // Each try parses afresh: lines of a body that broke off are never used.
  std::vector<ManifestEntry> fetched;
  int status = 0;
  support::Error fail = fetchList(ctx, url, "the manifest", listKind::client, &fetched, &status);
  if (!fail) {
    // The whole manifest has arrived (and, with a key, verified).
    *entries = std::move(fetched);
    return support::Error();
  }
  // The site's own files live below its root; an address of its folder of
  // downloads (".../downloads/client") finds nothing below itself.
  if (status == 404 && pointsIntoDownloads(baseURL_)) {
    fail = support::Error::Wrap(
        support::Sprintf("update server returned 404 for %s: URL under [Update] must be the site's root address", url),
        fail);
  }
  const bool refused = fail.Is(ErrManifestNotSigned) || fail.Is(ErrManifestReplayed);
  std::vector<ManifestEntry> cached = loadCached();
  if (!cached.empty()) {
    *entries = std::move(cached);
    *fromCache = true;
    (refused ? refused_ : failure_) = fail;
    // Any answer at all (a status, a certificate, an encoding refused)
    // means the site is there and must be put right.
    answered_ = !fail.Is(support::ErrHttpConnection) && !fail.Is(support::ErrHttpTimeout) && !ctx.Done();
    return support::Error();
  }
  // The site answered; it is not unreachable, it is not trusted.
  if (refused) return fail;
  return support::Errorf("cannot reach the update server at %s: %w", baseURL_, fail);
}

support::Error manifestSource::fetchList(const support::Context& ctx, const std::string& url, const std::string& name,
                                         listKind kind, std::vector<ManifestEntry>* entries, int* status) {
  return nameList(fetchListAs(ctx, url, name, kind, entries, status), kind);
}

support::Error manifestSource::fetchListAs(const support::Context& ctx, const std::string& url, const std::string& name,
                                           listKind kind, std::vector<ManifestEntry>* entries, int* status) {
  *status = 0;
  const bool keyed = !publicKey_.empty();
  std::string text;  // with a key the list is held whole and checked before a line is read
  std::string signature;
  for (int pair = 0;; ++pair) {
    support::Error e =
        retries_(ctx, name, [&](const tryMode&) { return once(ctx, url, entries, status, keyed ? &text : nullptr); });
    if (e || !keyed) return e;
    // The signature is as likely to meet a busy server as the list.
    if (support::Error failed = retries_(ctx, "the signature of " + name, [&](const tryMode&) {
          return fetchSignatureOnce(ctx, client_(), url, &signature);
        })) {
      return noSignature(failed);
    }
    support::Error refused = verifyManifest(publicKey_, text, signature);
    if (!refused) break;
    // A publish caught between its two uploads: the next pair matches.
    if (pair > 0 || !sleepFor(ctx, kPairRetryWait)) return refused;
  }
  support::Error unreadable;
  std::vector<ManifestEntry> listed = parseManifest(support::ReadFromString(text), &unreadable);
  if (unreadable) return unreadable;
  int64_t serial = 0;
  if (support::Error refused = checkSignedList(text, listed, kind, &serial)) return refused;
  // An older list the operator once signed would bring back what a newer one replaced.
  std::string memory = support::JoinPath(clientDir_, serialFileName(kind));
  if (support::Error replayed = checkSerialOrder(memory, serial, text)) return replayed;
  rememberSerial(memory, serial, text);
  *entries = std::move(listed);
  signedManifest_ = std::move(text);
  manifestSignature_ = std::move(signature);
  return support::Error();
}

namespace {

// What a list file holding `text` is, once it is in place at `path`.
bool describeText(const std::string& path, std::string_view text, listCopy* copy) {
  if (!copy) return true;
  support::Sha256 sum;
  sum.Update(text);
  copy->size = text.size();
  return !support::FileIdentity(path, &copy->file) && !sum.Finish(&copy->sha256);
}

}  // namespace

std::vector<ManifestEntry> manifestSource::loadCached(listCopy* copy) const {
  if (copy) *copy = listCopy();
  const std::string path = support::JoinPath(clientDir_, kManifestName);
  if (!publicKey_.empty()) {
    // The client folder is the player's: the copy counts only if it still verifies.
    std::string text = readVerifiedManifest(publicKey_, path);
    std::vector<ManifestEntry> cached = parseManifest(support::ReadFromString(text));
    // A copy the site's list would no longer pass for (one kept by an older launcher) is no copy.
    int64_t serial = 0;
    if (checkSignedList(text, cached, listKind::client, &serial)) return {};
    // Named by the bytes that verified, not read a second time.
    if (copy && !text.empty() && !describeText(path, text, copy)) *copy = listCopy();
    return cached;
  }
  support::File f;
  if (support::File::OpenRead(path, &f)) return {};
  if (!copy) return parseManifest([&f](char* buf, size_t n, size_t* got) { return f.Read(buf, n, got); });
  // Described from the very bytes parsed, read once.
  support::Sha256 sum;
  uint64_t size = 0;
  std::vector<ManifestEntry> cached = parseManifest([&](char* buf, size_t n, size_t* got) {
    support::Error e = f.Read(buf, n, got);
    if (!e) {
      sum.Update(std::string_view(buf, *got));
      size += *got;
    }
    return e;
  });
  // A list that broke a bound was not read to its end, and names nothing.
  if (!cached.empty() && !f.Identity(&copy->file) && !sum.Finish(&copy->sha256)) {
    copy->size = size;
  } else {
    *copy = listCopy();
  }
  return cached;
}

bool manifestSource::wouldSave(const std::vector<ManifestEntry>& entries, const listCopy& copy) const {
  if (copy.sha256.empty()) return false;
  const std::string text = publicKey_.empty() ? formatManifest(entries) : signedManifest_;
  if (text.empty() || text.size() != copy.size) return false;
  support::Sha256 sum;
  sum.Update(text);
  std::string digest;
  return !sum.Finish(&digest) && digest == copy.sha256;
}

bool manifestSource::save(const std::vector<ManifestEntry>& entries, listCopy* saved) const {
  const std::string target = support::JoinPath(clientDir_, kManifestName);
  if (!publicKey_.empty()) {
    // Only the bytes as served verify again later.
    return !signedManifest_.empty() && writeSignedManifest(target, signedManifest_, manifestSignature_) &&
           describeText(target, signedManifest_, saved);
  }
  std::string text = formatManifest(entries);
  std::string tmp = target + ".tmp";
  support::File f;
  if (support::File::Create(tmp, &f)) return false;
  support::Error e = f.Write(text);
  support::Error c = f.Close();
  if (e || c) {
    support::RemoveFile(tmp);
    return false;
  }
  if (support::ReplaceFile(tmp, target)) {
    support::RemoveFile(tmp);
    return false;
  }
  return describeText(target, text, saved);
}

}  // namespace update
