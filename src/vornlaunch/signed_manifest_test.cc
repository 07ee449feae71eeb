/*
 * Drives Patcher's manifest fetch, save and cache load against an in-memory site and a temporary
 * directory, using the fixed keys and signatures of testkeys. A case publishes its pages, fetches
 * through a fresh Patcher and compares the resulting text, the fromCache flag and the files on
 * disk. The save that follows goes through the Patcher that did the fetch, because that one holds
 * the verified bytes. Site and directory last for a whole test, so each table loop sets up again
 * what its cases depend on.
 */
#include "vornlaunch/signed_manifest.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "support/fs.h"
#include "support/signature_test_util.h"
#include "support/test_util.h"
#include "vornlaunch/patcher.h"
#include "vornlaunch/patcher_test_util.h"

namespace vornlaunch {
namespace {

namespace k = support::testkeys;
using testutil::filesBelow;

const std::string kBase = "http://site.test";
const std::string kManifestURL = kBase + "/downloads/client/manifest.txt";
const std::string kSigURL = kManifestURL + ".sig";
// Ends in a colon and a space because the tests append the expected reason to it.
const std::string kNotSigned = "the update site's manifest is not signed by this server's key: ";

// An update site in memory: URL -> (status, body); anything else is a 404.
// Bodies come in small pieces, as an HTTP stack hands them over.
class memorySite : public support::HttpClient {
 public:
  // Replaces an earlier page at the same URL. The mutex covers only the request log, so pages are
  // changed between fetches, not during one.
  void Put(const std::string& url, int status, std::string body = "") { pages_[url] = {status, std::move(body)}; }
  support::Error Fetch(const support::Context&, const std::string& url, const Request&, const HeadFn& onHead,
                       const BodyFn& onBody) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Logged before the lookup, so a request answered with 404 appears too.
      requested_.push_back(url);
    }
    auto it = pages_.find(url);
    std::string_view body = it == pages_.end() ? "" : std::string_view(it->second.second);
    Response head;
    head.status = it == pages_.end() ? 404 : it->second.first;
    head.content_length = static_cast<int64_t>(body.size());
    // An error from the head callback ends the fetch before a byte of the body is delivered.
    if (support::Error e = onHead(head)) return e;
    // A body of 2500 bytes arrives as 1000, 1000 and 500, and an empty one causes no call. An
    // error from onBody ends the loop, which is how a size limit cuts a download short.
    for (size_t i = 0; i < body.size(); i += 1000) {
      if (support::Error e = onBody(body.substr(i, 1000))) return e;
    }
    return support::Error();
  }
  std::vector<std::string> requested() {
    std::lock_guard<std::mutex> lock(mu_);
    return requested_;
  }

 private:
  std::map<std::string, std::pair<int, std::string>> pages_;
  std::mutex mu_;
  std::vector<std::string> requested_;
};

class SignedManifest : public testing::Test {
 protected:
  // Each call replaces the previous Patcher, so references to that one are dead afterwards.
  // Directory and site stay the same, which makes the new object behave like a later launch. An
  // empty key turns signature checking off.
  Patcher& patcher(const std::string& key = k::kPublic) {
    p_ = std::make_unique<Patcher>();
    p_->BaseURL = kBase;
    p_->ClientDir = dir_.path();
    p_->PublicKey = key;
    p_->HTTPClient = site_;
    p_->RetryBase = std::chrono::milliseconds(1);  // a 503 is retried; the waits are not what is tested here
    return *p_;
  }
  // fetchManifest's outcome: the error text, or the paths of the entries.
  std::string fetch(Patcher& p, bool* fromCache) {
    std::vector<ManifestEntry> entries;
    support::Error e = p.fetchManifest(support::Context::Background(), &entries, fromCache);
    if (e) return e.message();
    std::string paths;
    for (const ManifestEntry& m : entries) paths += m.Path + ";";
    return paths;
  }

  support::TempDir dir_;
  std::shared_ptr<memorySite> site_ = std::make_shared<memorySite>();
  // Declared last and so destroyed first, while the directory and the site still exist.
  std::unique_ptr<Patcher> p_;
};

TEST_F(SignedManifest, RefusedUnlessSignedByTheKey) {
  const std::string good = "Data/Maps/a b.dat;Vorn.bin;";
  std::string m = k::kManifest, sig = k::kManifestSig;
  struct Case {
    const char* name;
    int manifestStatus;
    std::string manifest;
    int sigStatus;
    std::string sig;
    std::string want;  // without a cache
  } cases[] = {
      {"signed", 200, m, 200, sig, good},
      {"signed, CR LF after the signature", 200, m, 200, sig + "\r\n", good},
      {"no signature", 200, m, 404, "", kNotSigned + "no signature (update server returned 404)"},
      {"signature for other bytes", 200, m, 200, k::kEmptySig, kNotSigned + "the signature does not match"},
      {"signature by another key", 200, m, 200, k::kManifestSigOther, kNotSigned + "the signature does not match"},
      {"manifest changed after signing", 200, m + "0000000000000000\tevil.dll\t1\n", 200, sig,
       kNotSigned + "the signature does not match"},
      {"manifest cut short", 200, m.substr(0, m.size() - 10), 200, sig, kNotSigned + "the signature does not match"},
      {"truncated signature", 200, m, 200, sig.substr(0, 60),
       kNotSigned + "malformed signature (not a DER ECDSA signature)"},
      {"oversized signature", 200, m, 200, sig + std::string(2000, ' '),
       kNotSigned + "malformed signature (over 1024 bytes)"},
      {"signature is an HTML page", 200, m, 200, "<!DOCTYPE html><html><body>Not here</body></html>\n",
       kNotSigned + "malformed signature (not Base64)"},
      {"signature served, manifest missing", 404, "", 200, sig,
       "cannot reach the update server at " + kBase + ": update server returned 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A pair left by the previous case would serve as a cache and hide the refusal under test.
    support::RemoveFile(dir_.Path("manifest.txt"));
    support::RemoveFile(dir_.Path("manifest.txt.sig"));
    site_->Put(kManifestURL, c.manifestStatus, c.manifest);
    site_->Put(kSigURL, c.sigStatus, c.sig);
    // Starts as the opposite of what is expected, so the check below fails if the fetch never sets
    // it.
    bool fromCache = true;
    EXPECT_EQ(fetch(patcher(), &fromCache), c.want);
    EXPECT_FALSE(fromCache);
    p_->saveManifest({});  // what a completed run would do; only a verified fetch is written
    bool ok = c.want == good;
    // An accepted manifest leaves two files, itself and its signature; a refused one leaves none.
    EXPECT_EQ(filesBelow(dir_.path()).size(), ok ? 2u : 0u);
    if (ok) {
      // The copy must equal the served bytes, the CR LF after the signature included: a manifest
      // formatted anew might no longer match its signature.
      EXPECT_EQ(dir_.Read("manifest.txt"), c.manifest);
      EXPECT_EQ(dir_.Read("manifest.txt.sig"), c.sig);
      continue;
    }
    // With a verified cache, a refusal falls back to it as an unreachable site does.
    dir_.Write("manifest.txt", k::kCachedManifest);
    // This pair verifies under the same key but lists only cached.dat, so the result shows which
    // source was used.
    dir_.Write("manifest.txt.sig", k::kCachedSig);
    EXPECT_EQ(fetch(patcher(), &fromCache), "cached.dat;");
    EXPECT_TRUE(fromCache);
    // The run says why the site was not used; a site that failed to answer is no refusal.
    UpdateResult r;
    ASSERT_FALSE(patcher().Run(support::Context::Background(), &r));
    EXPECT_TRUE(r.FromCache);
    // Only the case whose manifest itself is a 404 expects an empty Refused; there the site failed
    // before a signature came into play.
    EXPECT_EQ(r.Refused.message(), c.manifestStatus == 200 ? c.want : "");
  }
}

TEST_F(SignedManifest, CacheCountsOnlyWhileItVerifies) {
  site_->Put(kManifestURL, 200, k::kManifest);
  site_->Put(kSigURL, 200, k::kManifestSig);
  bool fromCache = false;
  ASSERT_EQ(fetch(patcher(), &fromCache), "Data/Maps/a b.dat;Vorn.bin;");
  // The empty list does not matter here: with a key set, what gets written is the manifest
  // verified by the fetch above.
  p_->saveManifest({});
  EXPECT_EQ(filesBelow(dir_.path()), (std::set<std::string>{"manifest.txt", "manifest.txt.sig"}));
  // A fresh Patcher has fetched nothing, so these two entries can only come from the files.
  EXPECT_EQ(patcher().loadCachedManifest().size(), 2u);

  struct Case {
    const char* name;
    std::string manifest;
    const char* sig;  // nullptr: no signature file
  } cases[] = {
      {"manifest edited on disk", std::string(k::kManifest) + "0000000000000000\tevil.dll\t1\n", k::kManifestSig},
      {"signature missing", k::kManifest, nullptr},
      {"signature of another key", k::kManifest, k::kManifestSigOther},
      {"written by a launcher without a key", formatManifest(parseManifest(support::ReadFromString(k::kManifest))),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("manifest.txt", c.manifest);
    // Removed first, so a case with a null `sig` does not inherit the signature of the case before
    // it.
    support::RemoveFile(dir_.Path("manifest.txt.sig"));
    if (c.sig) dir_.Write("manifest.txt.sig", c.sig);
    EXPECT_TRUE(patcher().loadCachedManifest().empty());
    // The site is gone too: the run has nothing to go on.
    site_->Put(kManifestURL, 503);
    EXPECT_EQ(fetch(*p_, &fromCache), "cannot reach the update server at " + kBase + ": update server returned 503");
    site_->Put(kManifestURL, 200, k::kManifest);
  }
  // A launcher without a key reads the same copy as it always did.
  dir_.Write("manifest.txt", k::kManifest);
  // The last case left no signature file, so this also shows that a launcher without a key does
  // not ask for one.
  EXPECT_EQ(patcher("").loadCachedManifest().size(), 2u);
}

TEST_F(SignedManifest, WithoutAKeyNoSignatureIsFetched) {
  site_->Put(kManifestURL, 200, k::kManifest);
  // Would be refused as a signature if it were ever looked at.
  site_->Put(kSigURL, 200, "junk");
  bool fromCache = true;
  EXPECT_EQ(fetch(patcher(""), &fromCache), "Data/Maps/a b.dat;Vorn.bin;");
  EXPECT_EQ(site_->requested(), std::vector<std::string>{kManifestURL});
  // Without a key the entries passed in are what gets saved, and no signature file appears beside
  // them.
  p_->saveManifest(parseManifest(support::ReadFromString(k::kManifest)));
  EXPECT_EQ(filesBelow(dir_.path()), std::set<std::string>{"manifest.txt"});
}

TEST_F(SignedManifest, EndlessManifestIsCut) {
  // One byte over the limit: 16 << 20 is 16777216, and the body has 16777217.
  site_->Put(kManifestURL, 200, std::string(kMaxSignedManifest + 1, '\n'));
  bool fromCache = true;
  EXPECT_EQ(fetch(patcher(), &fromCache), "cannot reach the update server at " + kBase +
                                              ": the manifest is over the 16777216 bytes a signed manifest may have");
  // The size error ends the fetch before the signature is requested.
  EXPECT_EQ(site_->requested(), std::vector<std::string>{kManifestURL});
}

// Manifest and signature belong together here, so the key alone can cause the refusal. The second
// check shows that the sentinel is still found beneath the longer message.
TEST(VerifyManifest, UnusableKeyRefusesEverything) {
  EXPECT_EQ(verifyManifest("not a key", k::kManifest, k::kManifestSig).message(),
            kNotSigned + "the launcher's key is unusable (the public key is not Base64)");
  EXPECT_TRUE(verifyManifest("not a key", k::kManifest, k::kManifestSig).Is(ErrManifestNotSigned));
}

}  // namespace
}  // namespace vornlaunch
