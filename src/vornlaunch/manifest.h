// The update site's list of client files: its text form, the path rules that
// keep every entry inside the client folder, and the skip set of files the
// launcher owns itself.
#ifndef VORNLAUNCH_MANIFEST_H_
#define VORNLAUNCH_MANIFEST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/linereader.h"

namespace vornlaunch {

// One client file of the manifest.
struct ManifestEntry {
  std::string Hash;  // as written in the manifest; compared byte for byte
  std::string Path;  // relative, "/"-separated, passed safeRelPath
  int64_t Size = 0;  // declared; used for progress and counts only
  // The file's SHA-256 (64 lower-case hex digits) from an optional fourth
  // field "sha256:<digest>"; empty when the line has none or a malformed one.
  std::string Sha256;

  friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

// What a fourth field starts with when it holds the file's SHA-256.
inline constexpr std::string_view kSha256Prefix = "sha256:";

// A manifest line may be this long, its line end included.
inline constexpr size_t kManifestMaxLine = 64 * 1024;

// Reads a manifest to its end or to its first failure; never fails. The
// result is sorted byte-wise by Path.
std::vector<ManifestEntry> parseManifest(support::LineReader::ReadFn read);

// The same parse fed in pieces as they arrive (an HTTP body).
class manifestParser {
 public:
  manifestParser();
  manifestParser(const manifestParser&) = delete;
  manifestParser& operator=(const manifestParser&) = delete;
  // False once the reading has ended (a line over the limit); later pieces are ignored.
  bool Feed(std::string_view chunk) { return split_.Feed(chunk); }
  // The entries read so far, sorted.
  std::vector<ManifestEntry> Finish();

 private:
  bool first_ = true;
  std::vector<ManifestEntry> entries_;
  support::LineSplitter split_;
};

// The text saveManifest writes: "HASH\tPATH\tSIZE\n" per entry, in list order,
// with "\tsha256:DIGEST" before the line end of an entry that has one.
std::string formatManifest(const std::vector<ManifestEntry>& entries);

// True when `path` ("/" form) may be used inside the client folder.
bool safeRelPath(std::string_view path);

// True when `path` ("/" or "\" separators) names a file of the skip set, in
// any folder and any letter case.
bool isSkipped(std::string_view path);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_MANIFEST_H_
