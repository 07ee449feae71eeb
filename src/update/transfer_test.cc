// One file's transfer as a run makes it: the partial file's name, bytes
// that are not the listed ones, a transfer that breaks, stalls, cannot be put
// in place or brings more than listed.
#include <gtest/gtest.h>

#include <string>

#include "support/format.h"
#include "support/http_testsite.h"
#include "support/strings.h"
#include "support/test_util.h"
#include "update/patcher.h"
#include "update/patcher_test_util.h"

namespace update {
namespace {

using namespace std::chrono_literals;
using support::Clock;
using testutil::anyPart;
using testutil::digest;
using testutil::kStale;
using testutil::partsArePrefixes;
using testutil::PatcherSite;
using testutil::siteLine;
using testutil::strongLine;

// The run against the test site, its tests named after this file.
class TransferSite : public PatcherSite {};

TEST_F(TransferSite, WrongBytesAreNeverPutInPlace) {
  std::string m = siteLine("ok", 30, "a") + siteLine("wrong", 30, "w") + siteLine("ok", 30, "z");
  dir_.Write("client/wrong/30/w", "old");
  UpdateResult r;
  support::Error e = patcher(m)->Run(support::Context::Background(), &r);
  EXPECT_EQ(e.message(),
            support::Sprintf("verification failed for wrong/30/w (expected %s, got %s)",
                             digest(support::TestFileBytes("w", 30)), digest(support::TestFileBytes("w#wrong", 30))) +
                kStale);
  EXPECT_EQ(r.Updated, 0);
  EXPECT_EQ(r.Retries, 1);  // a stale copy at a cache gets one more chance
  EXPECT_EQ(file("wrong/30/w"), "old");
  EXPECT_FALSE(exists("manifest.txt"));
  EXPECT_FALSE(anyPart(client_));
}

// With a SHA-256 listed, a file is put in place only when its bytes have
// that SHA-256, its XXH64 and its size; a mismatch is tried once more, as a
// wrong XXH64 is, and leaves the old file.
TEST_F(TransferSite, StrongDigestDecides) {
  const std::string bytes = support::TestFileBytes("s", 30);
  const std::string other = support::Sha256Hex("other bytes");
  const std::string right = support::Sha256Hex(bytes);
  struct Case {
    const char* name;
    std::string manifest;
    std::string want;  // the run's error; "" when it completes
    int retries;
    bool placed;  // the new bytes are in place
  } cases[] = {
      {"matches", strongLine("ok/30/s", bytes), "", 0, true},
      {"another SHA-256, the right XXH64 and size", strongLine("ok/30/s", bytes, other),
       "verification failed for ok/30/s (expected " + other + ", got " + right + ")" + kStale, 1, false},
      // A size other than listed is another version, as a digest is: once more past the caches.
      {"the right SHA-256, listed one byte short", strongLine("ok/30/s", bytes, "", 29),
       "download ok/30/s: the server sent more than the 29 bytes listed" + kStale, 1, false},
      {"the right SHA-256, listed one byte long", strongLine("ok/30/s", bytes, "", 31),
       "download ok/30/s: the server sent only 30 of the 31 bytes listed" + kStale, 1, false},
      // Fetched once, against the first line; the second line's digest is checked all the same.
      {"listed twice with two SHA-256", strongLine("ok/30/s", bytes) + strongLine("ok/30/s", bytes, other),
       "verification failed for ok/30/s (expected " + other + ", got " + right + ")", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("client/ok/30/s", "old");
    UpdateResult r;
    support::Error e = patcher(c.manifest)->Run(support::Context::Background(), &r);
    EXPECT_EQ(e.message(), c.want);
    EXPECT_EQ(r.Retries, c.retries);
    EXPECT_EQ(file("ok/30/s"), c.placed ? bytes : "old");
    EXPECT_EQ(exists("manifest.txt"), c.want.empty());
    // Only a transfer cut short keeps its part, to resume from.
    EXPECT_EQ(anyPart(client_), c.retries == kMaxRetries);
    EXPECT_TRUE(partsArePrefixes(client_, c.manifest));
    std::string part = "client/" + partialFile("ok/30/s");
    for (const std::string& f : {std::string("client/manifest.txt"), part, part + ".info"})
      support::RemoveFile(dir_.Path(f));
  }
}

TEST_F(TransferSite, FailedTransfersLeaveOldFiles) {
  struct Case {
    const char* how;
    const char* prefix;  // of the error
  } cases[] = {
      {"drop", "write drop/1000/f: GET "},
      {"500", "download 500/1000/f: server returned 500"},
      {"loop", "download loop/1000/f: GET "},
  };
  std::string all;  // the parts of earlier cases stay
  for (const Case& c : cases) all += siteLine(c.how, 1000, "f");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    std::string rel = std::string(c.how) + "/1000/f";
    dir_.Write("client/" + rel, "old");
    UpdateResult r;
    support::Error e = patcher(siteLine(c.how, 1000, "f"))->Run(support::Context::Background(), &r);
    EXPECT_EQ(e.message().rfind(c.prefix, 0), 0u) << e.message();
    EXPECT_EQ(file(rel), "old");
    EXPECT_TRUE(partsArePrefixes(client_, all));
  }
}

TEST_F(TransferSite, DeadlineEndsASlowBody) {
  dir_.Write("client/slow/5000/f", "old");
  auto p = patcher(siteLine("slow", 5000, "f"));
  UpdateResult r;
  auto start = Clock::now();
  support::Error e = p->Run(support::Context::Background().WithTimeout(700ms), &r);
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_TRUE(e.Is(support::ErrDeadlineExceeded)) << e.message();
  EXPECT_EQ(e.message().rfind("write slow/5000/f: ", 0), 0u) << e.message();
  EXPECT_EQ(file("slow/5000/f"), "old");
  EXPECT_TRUE(partsArePrefixes(client_, siteLine("slow", 5000, "f")));
}

TEST_F(TransferSite, ReplaceFailureRemovesThePart) {
  // A non-empty folder where the file should go cannot be replaced by a rename.
  dir_.Write("client/ok/10/f/inside", "x");
  UpdateResult r;
  support::Error e = patcher(siteLine("ok", 10, "f"))->Run(support::Context::Background(), &r);
  EXPECT_EQ(e.message().rfind("replace ok/10/f: ", 0), 0u) << e.message();
  EXPECT_FALSE(anyPart(client_));
}

TEST_F(TransferSite, BodyLongerThanListedIsStopped) {
  // Five bytes where none are listed.
  dir_.Write("client/ok/5/zero", "old");
  UpdateResult r;
  support::Error e = patcher("0123456789abcdef\tok/5/zero\t0\n")->Run(support::Context::Background(), &r);
  EXPECT_EQ(e.message(), "download ok/5/zero: the server sent more than the 0 bytes listed" + kStale);
  EXPECT_EQ(file("ok/5/zero"), "old");
  EXPECT_FALSE(anyPart(client_));
}

// A file that arrives whole goes into place without ever having had a label;
// a file that keeps bytes for a later try has one (PatcherSiteHostile's
// resumes). Sizes below one write block: their bytes reach the disk in one write.
TEST_F(TransferSite, FilesThatArriveWholeNeedNoLabel) {
  std::string m;
  for (size_t size : {1u, 30000u, 200000u, 250000u}) {
    m += siteLine("ok", size, support::Sprintf("f%d", size));
  }
  auto p = patcher(m);
  int looked = 0;
  std::vector<std::string> labels;
  p->Progress = [&](double, const std::string& text) {
    if (text.rfind("Downloading...", 0) != 0) return;
    ++looked;
    std::vector<support::DirEntry> names;
    support::ListDir(support::JoinPath(client_, kPartialDir), &names);
    for (const support::DirEntry& e : names) {
      if (support::HasSuffix(e.name, kLabelExt)) labels.push_back(e.name);
    }
  };
  UpdateResult r;
  ASSERT_FALSE(p->Run(support::Context::Background(), &r));
  EXPECT_EQ(r.Updated, 4);
  EXPECT_GT(looked, 0);
  EXPECT_TRUE(labels.empty()) << labels.front();
  EXPECT_FALSE(anyPart(client_));
}

}  // namespace
}  // namespace update
