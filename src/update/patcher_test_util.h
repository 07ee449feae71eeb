// Helpers shared by the updater's unit tests (never linked into the launcher).
#ifndef UPDATE_PATCHER_TEST_UTIL_H_
#define UPDATE_PATCHER_TEST_UTIL_H_

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "support/format.h"
#include "support/http_testsite.h"
#include "support/sha256.h"
#include "xxhash.h"

namespace update::testutil {

// The manifest's digest of `bytes`: XXH64, 16 lower-case hex digits.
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

}  // namespace update::testutil

#endif  // UPDATE_PATCHER_TEST_UTIL_H_
