// The update site's list of client files: its text form, the path rules that
// keep every entry inside the client folder, and the skip set of files the
// launcher owns itself.
#ifndef UPDATE_MANIFEST_H_
#define UPDATE_MANIFEST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/linereader.h"

namespace update {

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
// A manifest may be this long and list this many files: far beyond any real
// client (a few thousand files, about 70 bytes a line), and small enough that
// no site can make the launcher hold more than a few tens of MiB.
inline constexpr size_t kManifestMaxBytes = 16 << 20;
inline constexpr size_t kManifestMaxEntries = 200000;

// The bounds a manifest is read with (smaller ones in tests).
struct manifestLimits {
  size_t line = kManifestMaxLine;
  size_t bytes = kManifestMaxBytes;
  size_t entries = kManifestMaxEntries;
};

// Reads a manifest to its end. The result is sorted byte-wise by Path. A
// text that breaks a bound (a line, the bytes, the entries) or cannot be read
// to its end gives no entries and, in `err` when given, the reason: a
// manifest is used whole or not at all.
std::vector<ManifestEntry> parseManifest(support::LineReader::ReadFn read, support::Error* err = nullptr,
                                         const manifestLimits& limits = {});

// The same parse fed in pieces as they arrive (an HTTP body).
class manifestParser {
 public:
  explicit manifestParser(const manifestLimits& limits = {});
  manifestParser(const manifestParser&) = delete;
  manifestParser& operator=(const manifestParser&) = delete;
  // False once the text broke a bound (err() says which); later pieces are ignored.
  bool Feed(std::string_view chunk);
  // The entries, sorted; none once err() is set.
  std::vector<ManifestEntry> Finish();
  support::Error err() const { return err_; }

 private:
  manifestLimits limits_;
  size_t bytes_ = 0;
  bool first_ = true;
  std::vector<ManifestEntry> entries_;
  support::Error err_;
  support::LineSplitter split_;
};

// The text manifestSource::save writes: "HASH\tPATH\tSIZE\n" per entry, in list order,
// with "\tsha256:DIGEST" before the line end of an entry that has one.
std::string formatManifest(const std::vector<ManifestEntry>& entries);

// The folder of the updater's partial downloads inside the folder it
// updates. No manifest path may lead into it. The name is its own 8.3 short
// name, so Windows gives it no second spelling.
inline constexpr const char kPartialDir[] = "_partial";

// True when `path` ("/" form) may be used inside the client folder.
bool safeRelPath(std::string_view path);

// The launcher's settings file beside its program (the client folder's copy
// is skipped too).
inline constexpr const char kConfigFileName[] = "launcher.ini";
// The lock file that keeps a second launcher out of the client folder.
inline constexpr const char kFolderLockName[] = "revevuveduvo.lock";
// The console program beside the launcher that starts it from a console and
// waits for it; it never changes, so no update replaces it.
inline constexpr const char kConsoleCompanionName[] = "revevuveduvo.com";
// The hand-off file, relative to the client folder.
inline constexpr const char kHandoffPath[] = "System/DefaultSet.tmp";

// True when `path` ("/" or "\" separators) names a file of the skip set, in
// any folder and any letter case: launcher.ini, the hand-off file, the
// launcher's log, console companion and record of the client folder, and the launcher's program of either build
// ("revevuveduvo.exe", "revevuveduvo") with the ".new", ".old" and ".part" files of its own update beside it.
bool isSkipped(std::string_view path);

}  // namespace update

#endif  // UPDATE_MANIFEST_H_
