// The updater against a hostile update site: bodies that are a byte off,
// never end, trickle or stall, and manifests of a million lines or 100 MB of
// junk. Whatever the site does, the run ends by the deadline it is given with
// the exact outcome, nothing outside the client folder changes, the
// launcher's own files stay as they were, a ".part" file is left only as a
// prefix of the right file (to resume from) and every file is either its old
// self or the verified new one. Flaky sites (breaks, busy answers, broken
// ranges) are retried and resumed.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/format.h"
#include "support/http_testsite.h"
#include "support/sha256.h"
#include "support/strings.h"
#include "support/test_util.h"
#include "update/folder_record.h"
#include "update/patcher.h"
#include "update/patcher_test_util.h"

namespace update {
namespace {

using namespace std::chrono_literals;
using support::Clock;
using testutil::digest;
using testutil::filesBelow;
using testutil::kStale;

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

const char kIni[] = "[Update]\nURL = http://127.0.0.1:1\n";
const char kOutside[] = "beside the client folder";

// Named so that the Windows build's run against vorn-testsite picks it up
// (tests/blackbox/test_update.py).
class PatcherHostileSite : public testing::Test {
 protected:
  void SetUp() override {
    site_ = support::TestSiteURL();
    if (site_.empty()) GTEST_SKIP() << "no test site (set VORN_TESTSITE)";
    client_ = dir_.Path("client");
    support::MakeDirs(client_);
    dir_.Write("outside.dat", kOutside);
    dir_.Write("client/launcher.ini", kIni);
  }

  // Runs an update against `base` (below the site) and checks what must hold
  // after every run, whatever happened.
  support::Error run(const std::string& base, Clock::duration deadline, UpdateResult* r) {
    Patcher p;
    p.BaseURL = site_ + base;
    p.ClientDir = client_;
    p.RetryBase = 1ms;
    p.Progress = [this](double, const std::string& t) {
      ++reports_;
      last_ = t;
    };
    p.Notice = [this](const std::string& t) { notices_.push_back(t); };
    support::Error e = p.Run(support::Context::Background().WithTimeout(deadline), r);
    EXPECT_EQ(dir_.Read("outside.dat"), kOutside);
    EXPECT_EQ(dir_.Read("client/launcher.ini"), kIni);
    std::set<std::string> parent = filesBelow(dir_.path());
    for (const std::string& f : parent) {
      EXPECT_TRUE(f == "outside.dat" || support::HasPrefix(f, "client/")) << f;
      EXPECT_FALSE(support::HasSuffix(f, ".tmp")) << f;
    }
    return e;
  }

  static std::string manifestOf(const std::string& how, size_t size, const std::string& name) {
    return "/m/" + support::TestSiteHex(testutil::siteLine(how, size, name));
  }

  support::TempDir dir_;
  std::string client_;
  std::string site_;
  int reports_ = 0;
  std::string last_;
  std::vector<std::string> notices_;
};

TEST_F(PatcherHostileSite, DownloadsThatMisbehave) {
  const std::string fresh = support::TestFileBytes("f", 1000);
  struct Case {
    const char* how;
    Clock::duration deadline;
    // Error text with {url} for the file's URL; "" when the run succeeds.
    std::string error;
    bool deadline_error;  // the error wraps the deadline
    std::string after;    // the file's content after the run
    bool keeps_part;      // a prefix of the file stays in its ".part" for the next run
    std::string got;      // the bytes whose digest the error shows ({got})
  } cases[] = {
      // Cut one byte short, every try: the old file stays, the bytes that came stay for later.
      {"short1", 20s, "write short1/1000/f: GET {url}: ", false, "old", true, ""},
      // A byte past the declared length is not part of the body.
      {"extra1", 20s, "", false, fresh, false, ""},
      // One byte more than listed is refused as it arrives.
      {"long1", 20s, "download long1/1000/f: the server sent more than the 1000 bytes listed" + kStale, false, "old",
       false, ""},
      // One byte changed: never put in place.
      {"flip1", 20s, "verification failed for flip1/1000/f (expected {want}, got {got})" + kStale, false, "old", false,
       [&] {
         std::string b = fresh;
         b[500] ^= 0x01;
         return b;
       }()},
      // A body without an end is stopped at the listed size, long before the deadline.
      {"endless", 10s, "download endless/1000/f: the server sent more than the 1000 bytes listed" + kStale, false,
       "old", false, ""},
      // Bodies too slow to end end with the run's deadline.
      {"trickle", 2500ms, "write trickle/1000/f: GET {url}: ", true, "old", true, ""},
      {"stall", 1s, "write stall/1000/f: GET {url}: ", true, "old", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    std::string rel = std::string(c.how) + "/1000/f";
    dir_.Write("client/" + rel, "old");
    UpdateResult r;
    auto start = Clock::now();
    support::Error e = run(manifestOf(c.how, 1000, "f"), c.deadline, &r);
    auto took = Clock::now() - start;
    EXPECT_LT(took, c.deadline + 3s);
    std::string want = c.error;
    want = replaceAll(want, "{url}", site_ + manifestOf(c.how, 1000, "f") + "/downloads/client/" + rel);
    want = replaceAll(want, "{want}", digest(fresh));
    want = replaceAll(want, "{got}", digest(c.got));
    if (want.empty()) {
      EXPECT_FALSE(e) << e.message();
      EXPECT_EQ(r.Updated, 1);
      EXPECT_EQ(r.Bytes, 1000);
      EXPECT_EQ(last_, "Updated 1 file(s)");
    } else if (support::HasSuffix(want, ": ")) {
      EXPECT_EQ(e.message().rfind(want, 0), 0u) << e.message();
      EXPECT_EQ(r.Updated, 0);
    } else {
      EXPECT_EQ(e.message(), want);
      EXPECT_EQ(r.Updated, 0);
    }
    EXPECT_EQ(e.Is(support::ErrDeadlineExceeded), c.deadline_error) << e.message();
    if (c.deadline_error) {
      EXPECT_GE(took, c.deadline - 100ms);
    }
    EXPECT_EQ(r.Checked, 1);
    EXPECT_TRUE(dir_.Read("client/" + rel) == c.after) << dir_.Read("client/" + rel).size() << " bytes";
    std::string part = "client/" + partialFile(rel);
    EXPECT_EQ(!support::StatPath(dir_.Path(part)), c.keeps_part);
    EXPECT_EQ(!support::StatPath(dir_.Path(part + ".info")), c.keeps_part);
    if (c.keeps_part) {
      std::string kept = dir_.Read(part);
      EXPECT_FALSE(kept.empty());
      EXPECT_TRUE(support::HasPrefix(fresh, kept)) << kept.size() << " bytes kept";
      support::RemoveFile(dir_.Path(part));
      support::RemoveFile(dir_.Path(part + ".info"));
    }
    // The cache is written only after a run that verified its downloads.
    EXPECT_EQ(!support::StatPath(dir_.Path("client/manifest.txt")), want.empty());
    support::RemoveFile(dir_.Path("client/manifest.txt"));
  }
}

TEST_F(PatcherHostileSite, ManifestsThatMisbehave) {
  struct Case {
    const char* base;
    Clock::duration deadline;
    int checked, skipped;
    const char* last;   // nullptr: the fetch fails
    const char* error;  // then what follows "cannot reach the update server at URL: "; "" any text
  } cases[] = {
      // (The million-line manifest runs in the black-box tests only: under the
      // sanitizers it takes minutes.)
      // 100 MB of junk lines: reading ends at the manifest's size limit.
      {"/junk/104857600", 20s, 0, 0, nullptr, "the manifest is over the 16777216 bytes a manifest may have"},
      // 100 MB without a line end: reading ends at the line limit.
      {"/junkline/104857600", 20s, 0, 0, nullptr, "the manifest has a line over 65536 bytes"},
      // Just within the size limit, junk lines only: read whole, no entry.
      {"/junk/16777216", 60s, 0, 0, "No client files published by this server", ""},
      // Headers, then nothing: a manifest that never arrived whole is no manifest.
      {"/mstall/00", 1s, 0, 0, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    UpdateResult r;
    auto start = Clock::now();
    support::Error e = run(c.base, c.deadline, &r);
    EXPECT_LT(Clock::now() - start, c.deadline + 3s);
    if (!c.last) {
      std::string prefix = "cannot reach the update server at " + site_ + c.base + ": ";
      EXPECT_EQ(e.message().rfind(prefix, 0), 0u) << e.message();
      if (*c.error) {
        EXPECT_EQ(e.message(), prefix + c.error);
      }
      EXPECT_EQ(filesBelow(client_), std::set<std::string>{"launcher.ini"});
      continue;
    }
    EXPECT_FALSE(e) << e.message();
    EXPECT_EQ(r.Checked, c.checked);
    EXPECT_EQ(r.Skipped, c.skipped);
    EXPECT_EQ(r.Updated, 0);
    EXPECT_FALSE(r.FromCache);
    EXPECT_EQ(last_, c.last);
    // Nothing was written: the launcher's files and the folders of the lines stay as they were.
    EXPECT_EQ(filesBelow(client_), std::set<std::string>{"launcher.ini"});
  }
}

// A name no earlier run has used: the site counts requests per path.
std::string fresh(const std::string& name) {
  static int n = 0;
  return support::Sprintf("%s-%d-%d", name, static_cast<int64_t>(Clock::now().time_since_epoch().count()), ++n);
}

TEST_F(PatcherHostileSite, FlakySitesAreRetriedAndResumed) {
  constexpr size_t kSize = 200000;
  struct Case {
    const char* how;
    int retries;
    double transferred;  // in file sizes
  } cases[] = {
      // Broken at half: the second try asks for the rest only.
      {"f+cut1", 1, 1.0},
      {"f+cut1+close", 1, 1.0},
      // Busy, with Retry-After: 1.
      {"f+busy1", 1, 1.0},
      // Ranges ignored, refused or answered with the wrong bytes: the whole file again, at once.
      {"f+cut1+norange", 1, 1.5},
      {"f+cut1+r416", 1, 1.5},
      {"f+cut1+badrange", 1, 1.5},
      // Broken three times (at 50, 75 and 87.5 %), each try resuming the last.
      {"f+cut3", 3, 1.0},
      // A try from zero, after a refused resume or after bytes that failed
      // their digest, is resumed in turn when it breaks.
      {"f+cut3+refuse2", 2, 1.5},
      {"f+wrong1+cut1+after1", 2, 2.0},
  };
  // Each case twice: with a SHA-256 listed, it too is carried over the bytes already on disk.
  const size_t n = std::size(cases);
  for (size_t i = 0; i < 2 * n; ++i) {
    const Case& c = cases[i % n];
    const bool strong = i >= n;
    SCOPED_TRACE(c.how);
    SCOPED_TRACE(strong ? "with SHA-256" : "XXH64 only");
    std::string name = fresh("f");
    std::string rel = support::Sprintf("%s/%d/%s", c.how, kSize, name);
    notices_.clear();
    UpdateResult r;
    std::string line = strong ? testutil::strongSiteLine(c.how, kSize, name) : testutil::siteLine(c.how, kSize, name);
    support::Error e = run("/m/" + support::TestSiteHex(line), 30s, &r);
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(r.Updated, 1);
    EXPECT_EQ(r.Retries, c.retries);
    EXPECT_EQ(r.Transferred, static_cast<int64_t>(c.transferred * kSize));
    EXPECT_TRUE(dir_.Read("client/" + rel) == support::TestFileBytes(name, kSize));
    ASSERT_EQ(notices_.size(), static_cast<size_t>(c.retries));
    EXPECT_EQ(notices_[0].rfind("Retrying " + rel + " in ", 0), 0u) << notices_[0];
    EXPECT_EQ(filesBelow(client_), (std::set<std::string>{"launcher.ini", "manifest.txt", kFolderRecordName, rel}));
    support::RemoveFile(dir_.Path("client/manifest.txt"));
    support::RemoveFile(dir_.Path("client/" + rel));
  }
}

TEST_F(PatcherHostileSite, FilesWaitingToRetryHoldNoWorker) {
  // Three times as many busy files as workers, each answering 503 with
  // Retry-After: 1 once. Workers that slept through the waits would need
  // three rounds of a second; the waits run side by side instead.
  constexpr int kFiles = 3 * kMaxDownloadWorkers;
  std::string manifest;
  for (int i = 0; i < kFiles; ++i) manifest += testutil::siteLine("f+busy1", 1000, fresh("w"));
  UpdateResult r;
  auto start = Clock::now();
  support::Error e = run("/m/" + support::TestSiteHex(manifest), 30s, &r);
  auto took = Clock::now() - start;
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(r.Updated, kFiles);
  EXPECT_EQ(r.Retries, kFiles);
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 2500ms);
}

TEST_F(PatcherHostileSite, NoWaitPastTheDeadline) {
  // Retry-After: 1 with half a second left: the run ends now, with the answer that was refused.
  std::string name = fresh("b");
  std::string rel = "f+busy1/1000/" + name;
  UpdateResult r;
  auto start = Clock::now();
  support::Error e = run("/m/" + support::TestSiteHex(testutil::siteLine("f+busy1", 1000, name)), 500ms, &r);
  EXPECT_LT(Clock::now() - start, 450ms);
  EXPECT_EQ(e.message(), "download " + rel + ": server returned 503");
  EXPECT_EQ(r.Retries, 0);
  EXPECT_TRUE(notices_.empty());
}

TEST_F(PatcherHostileSite, ResumesInALaterRun) {
  constexpr size_t kSize = 300000;
  std::string name = fresh("big");
  // Every try of the first run breaks; the site is whole again for the second.
  std::string rel = support::Sprintf("f+cut4+at60/%d/%s", kSize, name);
  std::string base = "/m/" + support::TestSiteHex(testutil::siteLine("f+cut4+at60", kSize, name));
  dir_.Write("client/" + rel, "old");
  UpdateResult r;
  support::Error e = run(base, 30s, &r);
  EXPECT_EQ(e.message().rfind("write " + rel + ": GET ", 0), 0u) << e.message();
  EXPECT_EQ(r.Retries, 3);
  EXPECT_EQ(dir_.Read("client/" + rel), "old");
  std::string kept = dir_.Read("client/" + partialFile(rel));
  EXPECT_GE(kept.size(), kSize * 6 / 10);
  EXPECT_TRUE(support::HasPrefix(support::TestFileBytes(name, kSize), kept));

  e = run(base, 30s, &r);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(r.Retries, 0);
  EXPECT_EQ(r.Transferred, static_cast<int64_t>(kSize - kept.size()));
  EXPECT_TRUE(dir_.Read("client/" + rel) == support::TestFileBytes(name, kSize));
  EXPECT_EQ(filesBelow(client_), (std::set<std::string>{"launcher.ini", "manifest.txt", kFolderRecordName, rel}));
}

TEST_F(PatcherHostileSite, PartialFilesThatCannotBeTrusted) {
  constexpr size_t kSize = 100000;
  const std::string name = fresh("p");
  const std::string rel = support::Sprintf("ok/%d/%s", kSize, name);
  const std::string want = support::TestFileBytes(name, kSize);
  const std::string label = support::Sprintf("%s\t%d\n", digest(want), kSize);
  const std::string strongLabel =
      support::Sprintf("%s\t%d\tsha256:%s\n", digest(want), kSize, support::Sha256Hex(want));
  struct Case {
    const char* what;
    std::string part, info;
    int64_t transferred;
    bool strong = false;  // the manifest lists the SHA-256
  } cases[] = {
      // The right label over other bytes: the resumed file fails its digest and comes again whole.
      {"other bytes", std::string(kSize / 2, 'x'), label, kSize / 2 + kSize},
      // A part of another version of the file is not resumed.
      {"another digest", want.substr(0, kSize / 2), "0123456789abcdef\t100000\n", kSize},
      {"no label", want.substr(0, kSize / 2), "", kSize},
      {"longer than listed", want + "x", label, kSize},
      // A right part that is already whole needs no transfer at all.
      {"complete", want, label, 0},
      // With a SHA-256 listed, the label names it too: a label an older
      // launcher wrote (without it) is no label, and the file comes whole.
      {"labelled with the SHA-256", want.substr(0, kSize / 2), strongLabel, kSize / 2, true},
      {"labelled without the SHA-256", want.substr(0, kSize / 2), label, kSize, true},
      {"labelled with another SHA-256", want.substr(0, kSize / 2),
       support::Sprintf("%s\t%d\tsha256:%s\n", digest(want), kSize, support::Sha256Hex("x")), kSize, true},
      {"the right label over other bytes", std::string(kSize / 2, 'x'), strongLabel, kSize / 2 + kSize, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("client/" + partialFile(rel), c.part);
    if (!c.info.empty()) dir_.Write("client/" + partialFile(rel) + ".info", c.info);
    UpdateResult r;
    std::string line = c.strong ? testutil::strongSiteLine("ok", kSize, name) : testutil::siteLine("ok", kSize, name);
    support::Error e = run("/m/" + support::TestSiteHex(line), 30s, &r);
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(r.Transferred, c.transferred);
    EXPECT_TRUE(dir_.Read("client/" + rel) == want);
    EXPECT_EQ(filesBelow(client_), (std::set<std::string>{"launcher.ini", "manifest.txt", kFolderRecordName, rel}));
    support::RemoveFile(dir_.Path("client/" + rel));
  }
}

TEST_F(PatcherHostileSite, StalePartialFilesGoAfterACompletedRun) {
  std::string name = fresh("s");
  std::string rel = "ok/10/" + name;
  dir_.Write("client/" + rel, support::TestFileBytes(name, 10));  // current
  dir_.Write("client/" + partialFile(rel), "12345");
  dir_.Write("client/" + partialFile(rel) + ".info", "x\t10\n");
  dir_.Write("client/" + partialFile("gone/new.dat"), "12345");  // of a file no longer listed
  dir_.Write("client/" + partialFile("gone/new.dat") + ".info", "x\t10\n");
  dir_.Write("client/" + partialFile("gone/whole.dat"), "12345");  // arrived whole, killed before its rename
  // Beside their files, as earlier versions kept them.
  dir_.Write("client/" + rel + ".part", "12345");
  dir_.Write("client/" + rel + ".part.info", "x\t10\n");
  dir_.Write("client/gone/old.dat.part", "12345");
  dir_.Write("client/gone/old.dat.part.info", "x\t10\n");
  // The player's own: no label, or one that does not read as one.
  const std::set<std::string> players = {"notes.part",
                                         "mods/story.part",
                                         "mods/story.part.info",
                                         "mods/readme.part.info",
                                         "_partial/0123456789abcdef.part",
                                         "_partial/0123456789abcdef.part.info"};
  for (const std::string& f : players) dir_.Write("client/" + f, "the player's own\n");
  UpdateResult r;
  support::Error e = run("/m/" + support::TestSiteHex(testutil::siteLine("ok", 10, name)), 30s, &r);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(last_, "Client is up to date");
  std::set<std::string> want = players;
  want.insert({"launcher.ini", rel});
  EXPECT_EQ(filesBelow(client_), want);
}

TEST_F(PatcherHostileSite, BrokenManifestIsNeverUsed) {
  // A body that breaks off after a 200: the cached manifest stands in, and
  // neither the lines read before the break nor the cache change anything.
  std::string cached = testutil::manifestLine("a", "x");
  dir_.Write("client/manifest.txt", cached);
  std::string m = testutil::siteLine("ok", 5, "one") + testutil::siteLine("ok", 6, "two");
  UpdateResult r;
  support::Error e = run("/d/" + support::TestSiteHex(m), 30s, &r);
  ASSERT_FALSE(e) << e.message();
  EXPECT_TRUE(r.FromCache);
  EXPECT_EQ(r.Checked, 1);
  EXPECT_EQ(notices_.size(), static_cast<size_t>(kMaxRetries));
  EXPECT_EQ(last_, "1 file(s) differ, and the update server is unreachable");
  EXPECT_EQ(dir_.Read("client/manifest.txt"), cached);
  EXPECT_EQ(filesBelow(client_), (std::set<std::string>{"launcher.ini", "manifest.txt"}));
}

}  // namespace
}  // namespace update
