// The updater against a hostile update site: bodies that are a byte off,
// never end, trickle or stall, and manifests of a million lines or 100 MB of
// junk. Whatever the site does, the run ends by the deadline it is given with
// the exact outcome, nothing outside the client folder changes, the
// launcher's own files stay as they were, no ".part" file is left and every
// file is either its old self or the verified new one.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/format.h"
#include "support/http_testsite.h"
#include "support/strings.h"
#include "support/test_util.h"
#include "vornlaunch/patcher.h"
#include "vornlaunch/patcher_test_util.h"

namespace vornlaunch {
namespace {

using namespace std::chrono_literals;
using support::Clock;
using testutil::digest;
using testutil::filesBelow;

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

const char kIni[] = "[Update]\nURL = http://127.0.0.1:1\n";
const char kOutside[] = "beside the client folder";

// Named so that the Windows build's run against vorn-testsite picks it up.
class PatcherSiteHostile : public testing::Test {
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
    p.Progress = [this](double, const std::string& t) {
      ++reports_;
      last_ = t;
    };
    support::Error e = p.Run(support::Context::Background().WithTimeout(deadline), r);
    EXPECT_EQ(dir_.Read("outside.dat"), kOutside);
    EXPECT_EQ(dir_.Read("client/launcher.ini"), kIni);
    std::set<std::string> parent = filesBelow(dir_.path());
    for (const std::string& f : parent) {
      EXPECT_TRUE(f == "outside.dat" || support::HasPrefix(f, "client/")) << f;
      EXPECT_FALSE(support::HasSuffix(f, ".part") || support::HasSuffix(f, ".tmp")) << f;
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
};

TEST_F(PatcherSiteHostile, DownloadsThatMisbehave) {
  const std::string fresh = support::TestFileBytes("f", 1000);
  struct Case {
    const char* how;
    Clock::duration deadline;
    // Error text with {url} for the file's URL; "" when the run succeeds.
    const char* error;
    bool deadline_error;  // the error wraps the deadline
    std::string after;    // the file's content after the run
  } cases[] = {
      // Cut one byte short: the transfer fails, the old file stays.
      {"short1", 20s, "write short1/1000/f: GET {url}: ", false, "old"},
      // A byte past the declared length is not part of the body.
      {"extra1", 20s, "", false, fresh},
      // One byte more, or one byte changed, declared as such: replaced, then refused.
      {"long1", 20s, "verification failed for long1/1000/f (expected {want}, got {got})", false, fresh + "X"},
      {"flip1", 20s, "verification failed for flip1/1000/f (expected {want}, got {got})", false,
       [&] {
         std::string b = fresh;
         b[500] ^= 0x01;
         return b;
       }()},
      // Bodies that do not end by themselves end with the run's deadline.
      {"endless", 1s, "write endless/1000/f: GET {url}: ", true, "old"},
      {"trickle", 2500ms, "write trickle/1000/f: GET {url}: ", true, "old"},
      {"stall", 1s, "write stall/1000/f: GET {url}: ", true, "old"},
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
    want = replaceAll(want, "{got}", digest(c.after));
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
    // The cache is written only after a run that verified its downloads.
    EXPECT_EQ(!support::StatPath(dir_.Path("client/manifest.txt")), want.empty());
    support::RemoveFile(dir_.Path("client/manifest.txt"));
  }
}

TEST_F(PatcherSiteHostile, ManifestsThatMisbehave) {
  struct Case {
    const char* base;
    Clock::duration deadline;
    int checked, skipped;
    const char* last;
  } cases[] = {
      // (The million-line manifest runs in the black-box tests only: under the
      // sanitizers it takes minutes.)
      // 100 MB of junk lines: all of it is read, none of it is an entry.
      {"/junk/104857600", 60s, 0, 0, "No client files published by this server"},
      // 100 MB without a line end: reading ends at the line limit.
      {"/junkline/104857600", 20s, 0, 0, "No client files published by this server"},
      // Headers, then nothing: the deadline ends the body like a dropped connection.
      {"/mstall/00", 1s, 0, 0, "No client files published by this server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    UpdateResult r;
    auto start = Clock::now();
    support::Error e = run(c.base, c.deadline, &r);
    EXPECT_LT(Clock::now() - start, c.deadline + 3s);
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

}  // namespace
}  // namespace vornlaunch
