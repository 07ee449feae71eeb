// Helpers shared by the updater's unit tests (never linked into the launcher):
// manifest lines of the test site's files, checks of the partial files, and
// the fixture of a run against the test site.
#ifndef UPDATE_PATCHER_TEST_UTIL_H_
#define UPDATE_PATCHER_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/format.h"
#include "support/fs.h"
#include "support/http_testsite.h"
#include "support/sha256.h"
#include "support/strings.h"
#include "support/test_util.h"
#include "update/patcher.h"
#include "xxhash.h"

namespace update::testutil {

// The manifest's digest of `bytes`: XXH64, 16 lower-case hex digits.
// What a run adds to the error of a file whose bytes were still not the
// listed ones when asked for past the caches.
inline const std::string kStale = " (the site or a cache in front of it serves other bytes than the manifest lists)";

inline std::string digest(const std::string& bytes) {
  return support::Sprintf("%016x", static_cast<uint64_t>(XXH64(bytes.data(), bytes.size(), 0)));
}

// Every file below `dir`, "/"-separated and relative, sorted.
inline std::set<std::string> filesBelow(const std::string& dir) {
  std::set<std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(std::filesystem::u8path(dir))) {
    if (!e.is_regular_file()) continue;
    auto rel = std::filesystem::relative(e.path(), std::filesystem::u8path(dir)).generic_u8string();
    out.insert(std::string(rel.begin(), rel.end()));
  }
  return out;
}

// A manifest line for `path` holding `bytes`; `hash` overrides the digest.
inline std::string manifestLine(const std::string& path, const std::string& bytes, const std::string& hash = "") {
  return support::Sprintf("%s\t%s\t%d\n", hash.empty() ? digest(bytes) : hash, path, bytes.size());
}

// The manifest line of the test site's file "<how>/<size>/<name>" as served whole.
inline std::string siteLine(const std::string& how, size_t size, const std::string& name) {
  return manifestLine(how + "/" + std::to_string(size) + "/" + name, support::TestFileBytes(name, size));
}

// The same with the file's SHA-256 as the fourth field; `sha256` overrides it.
inline std::string strongLine(const std::string& path, const std::string& bytes, const std::string& sha256 = "",
                              int64_t size = -1) {
  return support::Sprintf("%s\t%s\t%d\tsha256:%s\n", digest(bytes), path,
                          size >= 0 ? size : static_cast<int64_t>(bytes.size()),
                          sha256.empty() ? support::Sha256Hex(bytes) : sha256);
}

// siteLine with the file's SHA-256.
inline std::string strongSiteLine(const std::string& how, size_t size, const std::string& name) {
  return strongLine(how + "/" + std::to_string(size) + "/" + name, support::TestFileBytes(name, size));
}

// True when every ".part" file below `dir` is the partial file of a
// test-site file "<how>/<size>/<name>" of `manifest` and holds a prefix of
// that file, labelled for resuming.
inline bool partsArePrefixes(const std::string& dir, const std::string& manifest) {
  std::map<std::string, std::string> fileOf;  // partial file -> the content of its file
  for (const ManifestEntry& e : parseManifest(support::ReadFromString(manifest))) {
    size_t a = e.Path.find('/'), b = e.Path.find('/', a + 1);
    fileOf[partialFile(e.Path)] =
        support::TestFileBytes(e.Path.substr(b + 1), std::stoul(e.Path.substr(a + 1, b - a - 1)));
  }
  std::set<std::string> files = filesBelow(dir);
  for (const std::string& f : files) {
    if (!support::HasSuffix(f, ".part")) continue;
    auto want = fileOf.find(f);
    std::string have;
    if (want == fileOf.end() || support::ReadFile(support::JoinPath(dir, f), &have) ||
        !support::HasPrefix(want->second, have) || have.empty() || !files.count(f + ".info")) {
      return false;
    }
  }
  return true;
}

// True when a partial or temporary file is left below `dir`.
inline bool anyPart(const std::string& dir) {
  for (const std::string& f : filesBelow(dir))
    if (support::HasSuffix(f, ".part") || support::HasSuffix(f, ".tmp")) return true;
  return false;
}

// Runs against the test site with a manifest made of `files` (path under the
// site -> expected content) plus any extra manifest lines.
class PatcherSite : public testing::Test {
 protected:
  void SetUp() override {
    site_ = support::TestSiteURL();
    if (site_.empty()) GTEST_SKIP() << "no test site (set VORN_TESTSITE)";
    client_ = dir_.Path("client");
    support::MakeDirs(client_);
  }

  std::unique_ptr<Patcher> patcher(const std::string& manifest, const std::string& kind = "m") {
    auto p = std::make_unique<Patcher>();
    p->BaseURL = site_ + "/" + kind + "/" + (manifest.empty() ? "" : support::TestSiteHex(manifest));
    if (manifest.empty()) p->BaseURL += "00";
    p->ClientDir = client_;
    p->RetryBase = std::chrono::milliseconds(1);
    p->Progress = [this](double f, const std::string& t) {
      EXPECT_FALSE(inside_.exchange(true)) << "progress calls overlap";
      texts_.push_back(t);
      fractions_.push_back(f);
      inside_ = false;
    };
    return p;
  }

  std::string file(const std::string& rel) { return dir_.Read("client/" + rel); }
  bool exists(const std::string& rel) { return !support::StatPath(dir_.Path("client/" + rel)); }

  support::TempDir dir_;
  std::string client_;
  std::string site_;
  std::vector<std::string> texts_;
  std::vector<double> fractions_;
  std::atomic<bool> inside_{false};
};

}  // namespace update::testutil

#endif  // UPDATE_PATCHER_TEST_UTIL_H_
