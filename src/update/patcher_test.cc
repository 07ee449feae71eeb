/*
 * Runs a Patcher against a live test site and compares three outcomes: the UpdateResult, the
 * progress texts in order, and the files left in a temporary client folder. The PatcherSite
 * fixture encodes the manifest into the base URL, and the first part of a listed path ("ok",
 * "slow", "wrong") picks how the site serves that file. A test therefore writes manifest lines,
 * puts any old files or cached manifest in place, calls Run and then inspects. Fixture tests are
 * skipped when no site is configured; the first two tests build a bare Patcher and need none.
 */
#include "update/patcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "support/format.h"
#include "support/http_testsite.h"
#include "support/strings.h"
#include "support/test_util.h"
#include "update/folder_record.h"
#include "update/patcher_test_util.h"

namespace update {
namespace {

using namespace std::chrono_literals;
using support::Clock;
using testutil::anyPart;
using testutil::digest;
using testutil::filesBelow;
using testutil::kStale;
using testutil::manifestLine;
using testutil::partsArePrefixes;
using testutil::PatcherSite;
using testutil::siteLine;
using testutil::strongLine;

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, so a plain char must pass through
  // unsigned char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(Patcher, RunWithoutSiteOrFolder) {
  UpdateResult r;
  Patcher p;
  p.ClientDir = "/x";
  std::vector<std::string> texts;
  p.Progress = [&](double, const std::string& t) { texts.push_back(t); };
  EXPECT_EQ(p.Run(support::Context::Background(), &r), ErrNoUpdateServer);
  p.BaseURL = "http://127.0.0.1:1";
  p.ClientDir = "";
  EXPECT_EQ(p.Run(support::Context::Background(), &r).message(), "no client directory");
  // Both refusals come before the first progress text, so a caller that only watches Progress sees
  // nothing of them; the returned error is the sole signal.
  EXPECT_TRUE(texts.empty());

  // No URL: updates are off.
  EXPECT_EQ(newPatcher("", "/client"), nullptr);
  EXPECT_EQ(runUpdate(support::Context::Background(), nullptr, nullptr, &r), ErrNoUpdateServer);
}

TEST(Patcher, BadBaseURL) {
  support::TempDir dir;
  Patcher p;
  p.BaseURL = "http://bad host";
  p.ClientDir = dir.path();
  // A valid cache is not consulted when the request cannot even be built.
  dir.Write("manifest.txt", "0000000000000000\ta\t1\n");
  UpdateResult r;
  support::Error e = p.Run(support::Context::Background(), &r);
  EXPECT_EQ(e.message(), "URL under [Update] is not a web address: \"http://bad host\"");
  // The top-level message is for the user; the parser's own complaint is kept as the cause. rfind
  // with position 0 tests for a prefix.
  EXPECT_EQ(e.cause().message().rfind("parse ", 0), 0u) << e.cause().message();
  // Without a scheme, the operator's most likely slip.
  p.BaseURL = "play.example.org";
  EXPECT_EQ(p.Run(support::Context::Background(), &r).message(),
            "URL under [Update] is not a web address: \"play.example.org\"");
}

TEST_F(PatcherSite, FreshFolderThenUpToDate) {
  std::string m = siteLine("ok", 100000, "Vorn.bin") + siteLine("text", 20000, "Data/readme.txt") +
                  siteLine("chunked", 30000, "Data/Maps/a.dat") + siteLine("ok", 10, "Data/a b%#.dat") +
                  manifestLine("redir/500/r.dat", support::TestFileBytes("r.dat", 500)) +
                  siteLine("ok", 0, "empty.dat");
  auto p = patcher(m);
  UpdateResult r;
  support::Error e = p->Run(support::Context::Background(), &r);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(r.Checked, 6);
  // empty.dat counts as updated although it adds nothing to Bytes: a missing file of size 0 must
  // still be created.
  EXPECT_EQ(r.Updated, 6);
  EXPECT_EQ(r.Skipped, 0);
  EXPECT_EQ(r.Bytes, 100000 + 20000 + 30000 + 10 + 500);
  EXPECT_FALSE(r.FromCache);
  // Contents are compared inside EXPECT_TRUE, so a mismatch does not print 100000 binary bytes
  // into the log as EXPECT_EQ would.
  EXPECT_TRUE(file("ok/100000/Vorn.bin") == support::TestFileBytes("Vorn.bin", 100000));
  EXPECT_TRUE(file("text/20000/Data/readme.txt") == support::TestFileBytes("Data/readme.txt", 20000));
  // A space, "%" and "#" are legal in a file name but special in a URL. Unescaped, "#" would start
  // a fragment and cut the request short, while the name on disk must keep them as they are.
  EXPECT_TRUE(file("ok/10/Data/a b%#.dat") == support::TestFileBytes("Data/a b%#.dat", 10));
  EXPECT_TRUE(file("redir/500/r.dat") == support::TestFileBytes("r.dat", 500));
  // The cache holds the parsed entries formatted anew, not the raw body of the response, so the
  // expected text goes through the same round trip.
  EXPECT_EQ(file("manifest.txt"), formatManifest(parseManifest(support::ReadFromString(m))));
  EXPECT_FALSE(anyPart(client_));

  ASSERT_GE(texts_.size(), 4u);
  EXPECT_EQ(texts_.front(), "Checking for updates...");
  // The total is 150510 bytes, or 0.15051 MB, shown as 0.1: the figure is cut, not rounded. The
  // closing texts are checked by position from the end because the number of download texts before
  // them varies.
  EXPECT_EQ(texts_[texts_.size() - 3], "Downloading... 100% (0.1 / 0.1 MB)");
  EXPECT_EQ(texts_[texts_.size() - 2], "Verifying...");
  EXPECT_EQ(texts_.back(), "Updated 6 file(s)");
  EXPECT_EQ(fractions_.back(), 1.0);

  // The second run finds everything current and leaves the cache alone.
  support::RemoveFile(dir_.Path("client/manifest.txt"));
  texts_.clear();
  e = p->Run(support::Context::Background(), &r);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(r.Checked, 6);
  EXPECT_EQ(r.Updated, 0);
  EXPECT_EQ(r.Bytes, 0);
  EXPECT_EQ(texts_.back(), "Client is up to date");
  // The cache was deleted before this run, so its absence shows that nothing was written.
  // Comparing contents could not show that, since a rewrite would give the same bytes.
  EXPECT_FALSE(exists("manifest.txt"));
}

// A path listed twice is fetched once, so no two workers write one ".part" file.
TEST_F(PatcherSite, PathListedTwiceIsFetchedOnce) {
  std::string twice = siteLine("ok", 300000, "Data/twice.dat");
  auto p = patcher(twice + twice + siteLine("ok", 1000, "other.dat"));
  UpdateResult r;
  support::Error e = p->Run(support::Context::Background(), &r);
  ASSERT_FALSE(e) << e.message();
  // Both counters go by manifest lines, not by distinct files: the repeated path adds two to each
  // and other.dat adds one.
  EXPECT_EQ(r.Checked, 3);
  EXPECT_EQ(r.Updated, 3);
  EXPECT_TRUE(file("ok/300000/Data/twice.dat") == support::TestFileBytes("Data/twice.dat", 300000));
  EXPECT_FALSE(anyPart(client_));
}

TEST_F(PatcherSite, SkipSetAndUnsafePathsAreNeverTouched) {
  std::string junk = "0123456789abcdef";
  // The junk digest is well formed, so these lines stand or fall by their path alone. Four are
  // skipped by name, and LAUNCHER.INI in a subfolder shows that neither case nor folder gets round
  // the skip set. Trailing dots and spaces, device names and ":" are here because Windows maps
  // such names to another file, a device or a stream.
  std::string m = siteLine("ok", 50, "a.dat") + manifestLine("launcher.ini", "x", junk) +
                  manifestLine("revevuveduvo.exe", "x", junk) + manifestLine("System/DefaultSet.tmp", "x", junk) +
                  manifestLine("ok/10/Data/LAUNCHER.INI", "x", junk) +
                  // Dropped by the path rules: none of these may be requested or written.
                  manifestLine("../escape.dat", "x", junk) + manifestLine("ok/10/../../escape2.dat", "x", junk) +
                  manifestLine("/tmp/abs.dat", "x", junk) + manifestLine("C:/x.dat", "x", junk) +
                  manifestLine("ok/10/f.dat:s", "x", junk) + manifestLine("launcher.ini.", "x", junk) +
                  manifestLine("launcher.ini ", "x", junk) + manifestLine("ok/10/CON", "x", junk) +
                  manifestLine("ok/10/nul.txt", "x", junk) + "\x01\x02\xff junk\n";
  dir_.Write("client/launcher.ini", "mine");
  auto p = patcher(m);
  UpdateResult r;
  support::Error e = p->Run(support::Context::Background(), &r);
  ASSERT_FALSE(e) << e.message();
  // a.dat and the four skipped lines make five. Lines dropped by the path rules are not counted at
  // all, neither as checked nor as skipped.
  EXPECT_EQ(r.Checked, 5);
  EXPECT_EQ(r.Skipped, 4);
  EXPECT_EQ(r.Updated, 1);
  EXPECT_EQ(file("launcher.ini"), "mine");
  // The listing starts at the parent of the client folder, so a file that climbed out through ".."
  // would show up in it.
  EXPECT_EQ(filesBelow(dir_.path()),
            (std::set<std::string>{"client/launcher.ini", "client/manifest.txt",
                                   std::string("client/") + kFolderRecordName, "client/ok/50/a.dat"}));
  // The skip set holds also when downloadOne is asked directly.
  EXPECT_FALSE(p->downloadOne(support::Context::Background(), {junk, "launcher.ini", 1}, nullptr));
  // downloadOne reports success for a skipped path, so the return value does not tell whether
  // anything was fetched; the unchanged content does.
  EXPECT_EQ(file("launcher.ini"), "mine");
}

TEST_F(PatcherSite, CacheFallback) {
  std::string a = support::TestFileBytes("a", 10), b = support::TestFileBytes("b", 20);
  dir_.Write("client/a", a);
  dir_.Write("client/b", b);
  dir_.Write("client/b2", b);
  // A site that answered, whatever it answered, is there: it refused the
  // manifest. Only one that never answered is unreachable.
  const std::string refused = "the update server refused the manifest";
  struct Case {
    const char* kind;  // how the site fails; "dead": nothing listens
    std::string why;   // what the final line says of the site
  } cases[] = {{"404", refused}, {"500", refused}, {"loop", refused}, {"dead", ""}};
  // Each kind goes through three runs whose order matters: without a cache, to learn the site's
  // error; with a matching cache; then with a differing one. The files a, b and b2 must survive
  // all of them, as they are written only once.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    UpdateResult r;
    // No cache: the run fails with the site's error.
    support::RemoveFile(dir_.Path("client/manifest.txt"));
    const bool dead = std::string(c.kind) == "dead";
    auto p = patcher("", c.kind);
    // The fixture has already put the site's address into BaseURL, so the dead case replaces it
    // afterwards.
    if (dead) p->BaseURL = "http://127.0.0.1:1";
    support::Error e = p->Run(support::Context::Background(), &r);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message().rfind("cannot reach the update server at " + p->BaseURL + ": ", 0), 0u) << e.message();
    // Kept for the next run, which succeeds from the cache and must still carry this same error in
    // FetchFailure.
    const std::string reason = e.cause().message();
    if (std::string(c.kind) == "404" || std::string(c.kind) == "500") {
      EXPECT_EQ(reason, std::string("update server returned ") + c.kind);
    }
    EXPECT_EQ(r.Checked, 0);

    // A cache that matches the files on disk.
    dir_.Write("client/manifest.txt", manifestLine("a", a) + manifestLine("b", b));
    texts_.clear();
    e = p->Run(support::Context::Background(), &r);
    ASSERT_FALSE(e) << e.message();
    EXPECT_TRUE(r.FromCache);
    EXPECT_EQ(r.Checked, 2);
    EXPECT_EQ(texts_.back(),
              "Verified against the manifest on disk (" + (c.why.empty() ? "server unreachable" : c.why) + ")");
    // Why the site was not used travels with the result, for the line beside it.
    EXPECT_EQ(r.FetchFailure.message(), reason);
    // False for all four kinds, even where the final text says the server refused the manifest, so
    // this flag must not be read as that condition.
    EXPECT_FALSE(r.Refused);

    // Three files differ: nothing is downloaded.
    dir_.Write("client/manifest.txt", manifestLine("a", "other") + manifestLine("b", "other") +
                                          manifestLine("c", "other") + manifestLine("b2", b));
    texts_.clear();
    e = p->Run(support::Context::Background(), &r);
    ASSERT_FALSE(e) << e.message();
    EXPECT_TRUE(r.FromCache);
    EXPECT_EQ(r.Checked, 4);
    EXPECT_EQ(r.Updated, 0);
    EXPECT_EQ(r.Bytes, 0);
    // a and b have other digests and c does not exist, which makes three; b2 still matches.
    // Differences found without a usable site are reported in the text, and the run itself still
    // succeeds.
    EXPECT_EQ(texts_.back(), "3 file(s) differ, and " + (c.why.empty() ? "the update server is unreachable" : c.why));
    EXPECT_FALSE(exists("c"));
    EXPECT_EQ(file("a"), a);
  }
  // A cache without a valid line counts as missing.
  dir_.Write("client/manifest.txt", "garbage\n\n");
  UpdateResult r;
  EXPECT_TRUE(patcher("", "404")->Run(support::Context::Background(), &r));
}

TEST_F(PatcherSite, ManifestEdgeCases) {
  // Empty manifest: nothing published, and the cache is not read.
  dir_.Write("client/manifest.txt", manifestLine("a", "x"));
  UpdateResult r;
  // The manifest arrives whole but has no valid line. That is a successful fetch with zero
  // entries, unlike a failed fetch, which would have turned to the cached entry for a.
  support::Error e = patcher("\n\njunk\n")->Run(support::Context::Background(), &r);
  ASSERT_FALSE(e);
  EXPECT_EQ(texts_.back(), "No client files published by this server");
  EXPECT_EQ(r.Checked, 0);
  EXPECT_FALSE(r.FromCache);

  // A manifest body that breaks off is no manifest: the cache stands in.
  std::string m = siteLine("ok", 5, "one") + siteLine("ok", 6, "two");
  e = patcher(m, "d")->Run(support::Context::Background(), &r);
  ASSERT_FALSE(e) << e.message();
  EXPECT_TRUE(r.FromCache);
  // The cache written at the top lists one file and the broken manifest two, so a count of 1 shows
  // which was used. This also relies on the empty-manifest run having left the cache in place.
  EXPECT_EQ(r.Checked, 1);
  EXPECT_EQ(r.Updated, 0);

  // An unreachable site without any cache.
  support::RemoveFile(dir_.Path("client/manifest.txt"));
  Patcher p;
  p.BaseURL = "http://127.0.0.1:1";
  p.ClientDir = client_;
  e = p.Run(support::Context::Background(), &r);
  EXPECT_EQ(e.message().rfind("cannot reach the update server at http://127.0.0.1:1: GET ", 0), 0u) << e.message();
}

// Digests are compared as text, case included. The correct file on disk is taken as outdated and
// fetched again, and the fetched bytes then fail verification for the same reason.
TEST_F(PatcherSite, UpperCaseDigestNeverMatches) {
  std::string bytes = support::TestFileBytes("u.dat", 40);
  std::string m = manifestLine("ok/40/u.dat", bytes, upper(digest(bytes)));
  dir_.Write("client/ok/40/u.dat", bytes);  // already right, but the digest text differs
  UpdateResult r;
  support::Error e = patcher(m)->Run(support::Context::Background(), &r);
  EXPECT_EQ(e.message(), support::Sprintf("verification failed for ok/40/u.dat (expected %s, got %s)",
                                          upper(digest(bytes)), digest(bytes)) +
                             kStale);
  EXPECT_EQ(r.Checked, 1);
  EXPECT_EQ(r.Updated, 0);
  // A failed run stores no manifest; otherwise a later offline run would check against a list that
  // was never fulfilled.
  EXPECT_FALSE(exists("manifest.txt"));
}

TEST_F(PatcherSite, FirstErrorWinsAndCancelsTheRest) {
  // ok files finish at once and their workers take the last two slow ones;
  // late404 fails after 1.5 s while the slow ones are still in flight, and
  // the queued wrong one never starts.
  std::string m = siteLine("late404", 10, "x") + siteLine("ok", 100, "a") + siteLine("ok", 100, "b");
  // late404 and the seven slow lines can hold eight workers until the failure. If
  // kMaxDownloadWorkers grows beyond that, add slow lines, or a free worker will reach the "wrong"
  // file and may change which error comes first.
  for (int i = 0; i < 7; ++i) m += siteLine("slow", 1000, "s" + std::to_string(i));
  m += siteLine("wrong", 10, "q");
  for (int i = 0; i < 5; ++i) dir_.Write("client/slow/1000/s" + std::to_string(i), "old");
  dir_.Write("client/ok/100/a", "old");
  UpdateResult r;
  auto start = Clock::now();
  support::Error e = patcher(m)->Run(support::Context::Background(), &r);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(e.message(), "download late404/10/x: server returned 404");
  EXPECT_EQ(r.Checked, 11);
  // a and b were replaced on disk before the failure, yet Updated stays 0: a failed run does not
  // report partial progress here.
  EXPECT_EQ(r.Updated, 0);
  EXPECT_TRUE(file("ok/100/a") == support::TestFileBytes("a", 100));
  EXPECT_TRUE(file("ok/100/b") == support::TestFileBytes("b", 100));
  // The old content survives a cancelled download because incoming bytes go to a separate partial
  // file until the download is complete.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(file("slow/1000/s" + std::to_string(i)), "old");
  EXPECT_FALSE(exists("slow/1000/s6"));
  EXPECT_FALSE(exists("wrong/10/q"));
  EXPECT_FALSE(exists("manifest.txt"));
  EXPECT_TRUE(partsArePrefixes(client_, m));
}

// Counts the requests in flight and the threads they come from.
class countingClient : public support::HttpClient {
 public:
  explicit countingClient(std::shared_ptr<HttpClient> inner) : inner_(std::move(inner)) {}
  support::Error Fetch(const support::Context& ctx, const std::string& url, const Request& q, const HeadFn& s,
                       const BodyFn& b) override {
    int now = ++inFlight_;
    int seen = most_.load();
    // Raises most_ to now unless another thread has stored a higher value. A failed exchange
    // reloads seen: with now 3 and seen 2, if another thread stores 4 first, seen becomes 4 and
    // the loop ends without lowering the peak.
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      threads_.insert(std::this_thread::get_id());
    }
    support::Error e = inner_->Fetch(ctx, url, q, s, b);
    // Lowered only after the inner Fetch returns, so a request counts as in flight while its body
    // is being delivered too.
    --inFlight_;
    return e;
  }
  int most() const { return most_; }
  size_t threads() {
    std::lock_guard<std::mutex> lock(mu_);
    return threads_.size();
  }

 private:
  std::shared_ptr<HttpClient> inner_;
  std::atomic<int> inFlight_{0}, most_{0};
  std::mutex mu_;
  std::set<std::thread::id> threads_;
};

TEST_F(PatcherSite, WorkerCount) {
  for (int files : {1, 3, 20}) {
    SCOPED_TRACE(files);
    std::string m;
    // The "delay" files keep their requests open long enough to overlap; with instant answers the
    // peak could stay below the number of workers. The file count in the name keeps the rounds
    // apart, since they share one client folder.
    for (int i = 0; i < files; ++i) m += siteLine("delay", 10, "n" + std::to_string(files) + "-" + std::to_string(i));
    auto p = patcher(m);
    auto counting = std::make_shared<countingClient>(support::HttpClient::New(support::HttpClient::Options()));
    p->HTTPClient = counting;
    UpdateResult r;
    support::Error e = p->Run(support::Context::Background(), &r);
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(r.Updated, files);
    // One worker per file up to the limit, so a single file does not start idle threads.
    int want = std::min(files, kMaxDownloadWorkers);
    EXPECT_EQ(counting->most(), want);
    // The manifest request runs on the caller's thread.
    EXPECT_EQ(counting->threads(), static_cast<size_t>(want) + 1);
  }
}

TEST_F(PatcherSite, PercentageNeverStepsBack) {
  std::string m;
  for (int i = 0; i < 16; ++i) m += siteLine("ok", 300000, "p" + std::to_string(i));
  UpdateResult r;
  support::Error e = patcher(m)->Run(support::Context::Background(), &r);
  ASSERT_FALSE(e) << e.message();
  int64_t last = -1;
  for (const std::string& t : texts_) {
    if (!support::HasPrefix(t, "Downloading... ")) continue;
    // "Downloading... " is 15 characters long, and stoll stops at the "%": "Downloading... 42% ("
    // gives 42.
    int64_t percent = std::stoll(t.substr(15));
    EXPECT_GE(percent, last) << t;
    last = percent;
  }
  // Also guards the loop above: had no download text been seen, last would still be -1.
  EXPECT_EQ(last, 100);
}

TEST_F(PatcherSite, DownloadTexts) {
  struct Case {
    std::string manifest;
    std::string last;  // the last download text
  } cases[] = {
      // MB of 10^6 bytes, one decimal below 10.
      {siteLine("ok", 3 << 20, "big"), "Downloading... 100% (3.1 / 3.1 MB)"},
      {siteLine("ok", 12 << 20, "bigger"), "Downloading... 100% (12 / 12 MB)"},
      {siteLine("ok", 0, "zero") + siteLine("ok", 215000, "small"), "Downloading... 100% (0.2 / 0.2 MB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    // The fixture collects texts across runs, so those of the previous case must go before this
    // one is judged.
    texts_.clear();
    UpdateResult r;
    patcher(c.manifest)->Run(support::Context::Background(), &r);
    std::vector<std::string> downloads;
    for (const std::string& t : texts_)
      if (support::HasPrefix(t, "Downloading... ")) downloads.push_back(t);
    ASSERT_FALSE(downloads.empty());
    // 3 << 20 is 3145728 bytes, shown as 3.1. 12 << 20 is 12582912 bytes, shown as 12 and not 13,
    // because the decimals are cut off.
    EXPECT_EQ(downloads.back(), c.last);
    // The total is the same in every text of the run.
    std::string total = c.last.substr(c.last.find(" / "));
    for (const std::string& d : downloads) EXPECT_EQ(d.substr(d.find(" / ")), total) << d;
  }
}

}  // namespace
}  // namespace update
