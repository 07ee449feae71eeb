#include "update/signed_manifest.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "support/fs.h"
#include "support/signature_test_util.h"
#include "support/test_util.h"
#include "update/patcher.h"
#include "update/patcher_test_util.h"

namespace update {
namespace {

namespace k = support::testkeys;
using testutil::filesBelow;

const std::string kBase = "http://site.test";
const std::string kManifestURL = kBase + "/downloads/client/manifest.txt";
const std::string kSigURL = kManifestURL + ".sig";
const std::string kNotSigned = "the update site's manifest is not signed by this server's key: ";

// An update site in memory: URL -> (status, body); anything else is a 404.
// Bodies come in small pieces, as an HTTP stack hands them over.
class memorySite : public support::HttpClient {
 public:
  void Put(const std::string& url, int status, std::string body = "") { pages_[url] = {status, std::move(body)}; }
  support::Error Fetch(const support::Context&, const std::string& url, const Request&, const HeadFn& onHead,
                       const BodyFn& onBody) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      requested_.push_back(url);
    }
    auto it = pages_.find(url);
    std::string_view body = it == pages_.end() ? "" : std::string_view(it->second.second);
    Response head;
    head.status = it == pages_.end() ? 404 : it->second.first;
    head.content_length = static_cast<int64_t>(body.size());
    if (support::Error e = onHead(head)) return e;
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
  Patcher& patcher(const std::string& key = k::kPublic) {
    p_ = std::make_unique<Patcher>();
    p_->BaseURL = kBase;
    p_->ClientDir = dir_.path();
    p_->PublicKey = key;
    p_->HTTPClient = site_;
    p_->RetryBase = std::chrono::milliseconds(1);  // a 503 is retried; the waits are not what is tested here
    return *p_;
  }
  // The manifest source's outcome: the error text, or the paths of the entries.
  std::string fetch(Patcher& p, bool* fromCache) {
    std::vector<ManifestEntry> entries;
    support::Error e = p.manifests().fetch(support::Context::Background(), &entries, fromCache);
    if (e) return e.message();
    std::string paths;
    for (const ManifestEntry& m : entries) paths += m.Path + ";";
    return paths;
  }

  support::TempDir dir_;
  std::shared_ptr<memorySite> site_ = std::make_shared<memorySite>();
  std::unique_ptr<Patcher> p_;
};

TEST_F(SignedManifest, RefusedUnlessSignedByTheKey) {
  const std::string good = "Data/Maps/a b.dat;Vorn.bin;";
  std::string m = k::kSignedClient, sig = k::kSignedClientSig;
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
      {"signature by another key", 200, m, 200, k::kSignedClientSigOther, kNotSigned + "the signature does not match"},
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
      // Signed, but not what a launcher with a key takes.
      {"signed before lists had serials", 200, k::kManifest, 200, k::kManifestSig,
       kNotSigned + "it does not say which list it is"},
      {"the launcher list served as the client list", 200, k::kSignedLauncher, 200, k::kSignedLauncherSig,
       kNotSigned + "it is signed as the launcher list, not as the client list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::RemoveFile(dir_.Path("manifest.txt"));
    support::RemoveFile(dir_.Path("manifest.txt.sig"));
    support::RemoveFile(dir_.Path("manifest.txt.serial"));
    site_->Put(kManifestURL, c.manifestStatus, c.manifest);
    site_->Put(kSigURL, c.sigStatus, c.sig);
    bool fromCache = true;
    EXPECT_EQ(fetch(patcher(), &fromCache), c.want);
    EXPECT_FALSE(fromCache);
    p_->manifests().save({});  // what a completed run would do; only a verified fetch is written
    bool ok = c.want == good;
    // A refused list leaves nothing, not even its serial.
    EXPECT_EQ(filesBelow(dir_.path()).size(), ok ? 3u : 0u);
    if (ok) {
      EXPECT_EQ(dir_.Read("manifest.txt"), c.manifest);
      EXPECT_EQ(dir_.Read("manifest.txt.sig"), c.sig);
      continue;
    }
    // With a verified cache, a refusal falls back to it as an unreachable site does.
    dir_.Write("manifest.txt", k::kSignedCached);
    dir_.Write("manifest.txt.sig", k::kSignedCachedSig);
    EXPECT_EQ(fetch(patcher(), &fromCache), "cached.dat;");
    EXPECT_TRUE(fromCache);
    // The run says why the site was not used; a site that failed to answer is no refusal.
    UpdateResult r;
    ASSERT_FALSE(patcher().Run(support::Context::Background(), &r));
    EXPECT_TRUE(r.FromCache);
    EXPECT_EQ(r.Refused.message(), c.manifestStatus == 200 ? c.want : "");
  }
}

TEST_F(SignedManifest, CacheCountsOnlyWhileItVerifies) {
  site_->Put(kManifestURL, 200, k::kSignedClient);
  site_->Put(kSigURL, 200, k::kSignedClientSig);
  bool fromCache = false;
  ASSERT_EQ(fetch(patcher(), &fromCache), "Data/Maps/a b.dat;Vorn.bin;");
  p_->manifests().save({});
  EXPECT_EQ(filesBelow(dir_.path()),
            (std::set<std::string>{"manifest.txt", "manifest.txt.sig", "manifest.txt.serial"}));
  EXPECT_EQ(patcher().manifests().loadCached().size(), 2u);

  struct Case {
    const char* name;
    std::string manifest;
    const char* sig;  // nullptr: no signature file
  } cases[] = {
      {"manifest edited on disk", std::string(k::kSignedClient) + "0000000000000000\tevil.dll\t1\n",
       k::kSignedClientSig},
      {"signature missing", k::kSignedClient, nullptr},
      {"signature of another key", k::kSignedClient, k::kSignedClientSigOther},
      {"written by a launcher without a key", formatManifest(parseManifest(support::ReadFromString(k::kSignedClient))),
       nullptr},
      {"kept by a launcher before lists had serials", k::kManifest, k::kManifestSig},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("manifest.txt", c.manifest);
    support::RemoveFile(dir_.Path("manifest.txt.sig"));
    if (c.sig) dir_.Write("manifest.txt.sig", c.sig);
    EXPECT_TRUE(patcher().manifests().loadCached().empty());
    // The site is gone too: the run has nothing to go on.
    site_->Put(kManifestURL, 503);
    EXPECT_EQ(fetch(*p_, &fromCache), "cannot reach the update server at " + kBase + ": update server returned 503");
    site_->Put(kManifestURL, 200, k::kSignedClient);
  }
  // A launcher without a key reads the same copy as it always did.
  dir_.Write("manifest.txt", k::kManifest);
  EXPECT_EQ(patcher("").manifests().loadCached().size(), 2u);
}

// Once a list was used, an older one the operator signed before, or another
// list of the same serial, is refused as a bad signature is: the verified
// cache carries the run, and the newer serial stays remembered.
TEST_F(SignedManifest, OlderListsAreRefused) {
  const std::string older = "the update site's manifest is older than one this launcher has already used ";
  struct Step {
    const char* name;
    const char* manifest;
    const char* sig;
    std::string want;  // with the cache of the first step in place
  } steps[] = {
      {"first use", k::kSignedClient, k::kSignedClientSig, "Data/Maps/a b.dat;Vorn.bin;"},
      {"an older list replayed", k::kSignedClientOlder, k::kSignedClientOlderSig, older + "(serial 6, last used 7)"},
      {"the same serial with other bytes", k::kSignedClientSameSerial, k::kSignedClientSameSerialSig,
       older + "(serial 7, last used 7)"},
      {"the same list again", k::kSignedClient, k::kSignedClientSig, "Data/Maps/a b.dat;Vorn.bin;"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    site_->Put(kManifestURL, 200, s.manifest);
    site_->Put(kSigURL, 200, s.sig);
    bool fromCache = false;
    bool refused = s.want.rfind(older, 0) == 0;
    EXPECT_EQ(fetch(patcher(), &fromCache), refused ? "Data/Maps/a b.dat;Vorn.bin;" : s.want);
    EXPECT_EQ(fromCache, refused);
    p_->manifests().save({});
    if (refused) {
      UpdateResult r;
      ASSERT_FALSE(patcher().Run(support::Context::Background(), &r));
      EXPECT_TRUE(r.FromCache);
      EXPECT_EQ(r.Refused.message(), s.want);
      EXPECT_TRUE(r.Refused.Is(ErrManifestReplayed));
    }
    // The cache stays the newer list.
    EXPECT_EQ(dir_.Read("manifest.txt"), k::kSignedClient);
    EXPECT_EQ(dir_.Read("manifest.txt.serial").substr(0, 2), "7\t");
  }
  // Without a cache the refusal is the run's error.
  support::RemoveFile(dir_.Path("manifest.txt"));
  site_->Put(kManifestURL, 200, k::kSignedClientOlder);
  site_->Put(kSigURL, 200, k::kSignedClientOlderSig);
  bool fromCache = true;
  EXPECT_EQ(fetch(patcher(), &fromCache), older + "(serial 6, last used 7)");
  // The launcher list keeps a serial of its own: a launcher list of serial 9
  // does not make the client list of serial 7 older.
  site_->Put(kBase + "/downloads/launcher/manifest.txt", 200, k::kSignedLauncher);
  site_->Put(kBase + "/downloads/launcher/manifest.txt.sig", 200, k::kSignedLauncherSig);
  std::vector<ManifestEntry> entries;
  int status = 0;
  ASSERT_FALSE(patcher().manifests().fetchList(support::Context::Background(),
                                               kBase + "/downloads/launcher/manifest.txt", "list", listKind::launcher,
                                               &entries, &status));
  EXPECT_EQ(dir_.Read("launcher-manifest.txt.serial").substr(0, 2), "9\t");
  site_->Put(kManifestURL, 200, k::kSignedClient);
  site_->Put(kSigURL, 200, k::kSignedClientSig);
  EXPECT_EQ(fetch(patcher(), &fromCache), "Data/Maps/a b.dat;Vorn.bin;");
  // Nor can the client list pass for the launcher list; the refusal names the list it was taken for.
  support::Error asLauncher = patcher().manifests().fetchList(support::Context::Background(), kManifestURL, "list",
                                                              listKind::launcher, &entries, &status);
  EXPECT_EQ(asLauncher.message(),
            "the update site's launcher list is not signed by this server's key: it is signed "
            "as the client list, not as the launcher list");
  EXPECT_TRUE(asLauncher.Is(ErrManifestNotSigned));
}

TEST(SignedManifestList, WhatAKeyedLauncherAsksOfIt) {
  const std::string d = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string head = "serial\t5\nlist\tclient\n";
  const std::string line = "0123456789abcdef\tData/a.dat\t3\tsha256:" + d + "\n";
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // the reason after kNotSigned, or the serial
  } cases[] = {
      {"as published", head + line, "5"},
      {"head after the entries", line + head, "5"},
      {"CR LF and a byte-order mark", "\xEF\xBB\xBFserial\t5\r\nlist\tclient\r\n" + line, "5"},
      {"no files", head, "5"},
      {"serial 0", "serial\t0\nlist\tclient\n", "0"},
      {"the largest serial", "serial\t9223372036854775807\nlist\tclient\n", "9223372036854775807"},
      {"no kind", "serial\t5\n" + line, "it does not say which list it is"},
      {"the other kind", "serial\t5\nlist\tlauncher\n" + line,
       "it is signed as the launcher list, not as the client list"},
      {"both kinds", head + "list\tlauncher\n" + line, "it is signed as the launcher list, not as the client list"},
      {"an unknown kind", "serial\t5\nlist\tmaps\n" + line, "it is signed as the maps list, not as the client list"},
      {"no serial", "list\tclient\n" + line, "it carries no serial number"},
      {"a serial line of three fields", "serial\t5\tx\nlist\tclient\n" + line, "it carries no serial number"},
      {"two serials", head + "serial\t6\n" + line, "it carries more than one serial number"},
      {"negative serial", "serial\t-1\nlist\tclient\n", "its serial number is malformed (\"-1\")"},
      {"serial with a plus", "serial\t+5\nlist\tclient\n", "its serial number is malformed (\"+5\")"},
      {"serial of 2^63", "serial\t9223372036854775808\nlist\tclient\n",
       "its serial number is malformed (\"9223372036854775808\")"},
      {"serial over 2^64", "serial\t18446744073709551616\nlist\tclient\n",
       "its serial number is malformed (\"18446744073709551616\")"},
      {"serial not a number", "serial\tseven\nlist\tclient\n", "its serial number is malformed (\"seven\")"},
      {"serial in hex", "serial\t0x10\nlist\tclient\n", "its serial number is malformed (\"0x10\")"},
      {"a file without a SHA-256", head + line + "0123456789abcdef\tVorn.bin\t3\n",
       "Vorn.bin is listed without a SHA-256 digest"},
      {"upper-case SHA-256",
       head + line +
           "0123456789abcdef\tBig.pak\t3\tsha256:BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\n",
       "Big.pak is listed without a SHA-256 digest"},
      {"SHA-256 one digit short", head + "0123456789abcdef\tVorn.bin\t3\tsha256:" + d.substr(1) + "\n",
       "Vorn.bin is listed without a SHA-256 digest"},
      {"SHA-256 not hex", head + "0123456789abcdef\tVorn.bin\t3\tsha256:" + d.substr(1) + "x\n",
       "Vorn.bin is listed without a SHA-256 digest"},
      {"SHA-256 without its prefix", head + "0123456789abcdef\tVorn.bin\t3\t" + d + "\n",
       "Vorn.bin is listed without a SHA-256 digest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ManifestEntry> entries = parseManifest(support::ReadFromString(c.text));
    int64_t serial = -1;
    support::Error e = checkSignedList(c.text, entries, listKind::client, &serial);
    if (e) {
      EXPECT_EQ(e.message(), kNotSigned + c.want);
      EXPECT_TRUE(e.Is(ErrManifestNotSigned));
    } else {
      EXPECT_EQ(std::to_string(serial), c.want);
    }
  }
}

TEST(SignedManifestList, HeadReadsBack) {
  for (int64_t serial : {int64_t{0}, int64_t{1765800000}, INT64_MAX}) {
    SCOPED_TRACE(serial);
    std::string text = signedListHead(listKind::launcher, serial);
    int64_t got = -1;
    ASSERT_FALSE(checkSignedList(text, {}, listKind::launcher, &got));
    EXPECT_EQ(got, serial);
    // Three-field readers see no entry in it.
    EXPECT_TRUE(parseManifest(support::ReadFromString(text)).empty());
  }
}

TEST(SignedManifestList, SerialMemory) {
  support::TempDir dir;
  const std::string memory = dir.Path("manifest.txt.serial");
  const std::string older = "the update site's manifest is older than one this launcher has already used ";
  struct Step {
    const char* name;
    int64_t serial;
    std::string text;
    std::string want;  // "" when taken
  } steps[] = {
      {"nothing remembered", 7, "list seven", ""},
      {"the same list again", 7, "list seven", ""},
      {"the same serial, other bytes", 7, "list seven, changed", older + "(serial 7, last used 7)"},
      {"older", 6, "list six", older + "(serial 6, last used 7)"},
      {"newer", 8, "list eight", ""},
      {"the one before it", 7, "list seven", older + "(serial 7, last used 8)"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    support::Error e = checkSerialOrder(memory, s.serial, s.text);
    EXPECT_EQ(e.message(), s.want);
    if (!e) {
      EXPECT_TRUE(rememberSerial(memory, s.serial, s.text));
    }
  }
  // Remembering never goes back.
  EXPECT_TRUE(rememberSerial(memory, 3, "list three"));
  EXPECT_TRUE(checkSerialOrder(memory, 7, "list seven").Is(ErrManifestReplayed));
  // A memory that does not read as one remembers nothing.
  for (const char* junk :
       {"", "8", "x\tabc\n", "-1\tba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"}) {
    SCOPED_TRACE(junk);
    dir.Write("manifest.txt.serial", junk);
    EXPECT_FALSE(checkSerialOrder(memory, 1, "list one"));
  }
}

TEST_F(SignedManifest, WithoutAKeyNoSignatureIsFetched) {
  site_->Put(kManifestURL, 200, k::kManifest);
  site_->Put(kSigURL, 200, "junk");
  bool fromCache = true;
  EXPECT_EQ(fetch(patcher(""), &fromCache), "Data/Maps/a b.dat;Vorn.bin;");
  EXPECT_EQ(site_->requested(), std::vector<std::string>{kManifestURL});
  p_->manifests().save(parseManifest(support::ReadFromString(k::kManifest)));
  EXPECT_EQ(filesBelow(dir_.path()), std::set<std::string>{"manifest.txt"});
}

TEST_F(SignedManifest, EndlessManifestIsCut) {
  site_->Put(kManifestURL, 200, std::string(kMaxSignedManifest + 1, '\n'));
  bool fromCache = true;
  EXPECT_EQ(fetch(patcher(), &fromCache), "cannot reach the update server at " + kBase +
                                              ": the manifest is over the 16777216 bytes a signed manifest may have");
  EXPECT_EQ(site_->requested(), std::vector<std::string>{kManifestURL});
}

TEST(SignedManifestKey, UnusableKeyRefusesEverything) {
  EXPECT_EQ(verifyManifest("not a key", k::kManifest, k::kManifestSig).message(),
            kNotSigned + "the launcher's key is unusable (the public key is not Base64)");
  EXPECT_TRUE(verifyManifest("not a key", k::kManifest, k::kManifestSig).Is(ErrManifestNotSigned));
}

}  // namespace
}  // namespace update
