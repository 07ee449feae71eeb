#include "update/manifest.h"

#include <algorithm>
#include <set>

#include "runlog/runlog.h"
#include "support/format.h"
#include "support/fs.h"
#include "support/sha256.h"
#include "support/strings.h"
#include "update/folder_record.h"

namespace update {
namespace {

// Turns one manifest line into an entry, or drops it.
void addLine(std::string_view line, bool first, std::vector<ManifestEntry>* out) {
  if (first && support::HasPrefix(line, "\xEF\xBB\xBF")) line.remove_prefix(3);
  line = support::TrimSpace(line);
  if (line.empty()) return;
  std::vector<std::string_view> fields = support::Split(line, '\t');
  if (fields.size() < 3) return;
  std::optional<int64_t> size = support::ParseInt64(fields[2]);
  if (!size) return;
  std::string path(fields[1]);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (!safeRelPath(path)) return;
  // A strong digest in any other form is no digest: the line reads as a
  // three-field line, and a signed list holding it is refused.
  std::string sha256;
  if (fields.size() > 3 && support::HasPrefix(fields[3], kSha256Prefix) &&
      support::IsSha256Hex(fields[3].substr(kSha256Prefix.size()))) {
    sha256 = fields[3].substr(kSha256Prefix.size());
  }
  out->push_back(ManifestEntry{std::string(fields[0]), std::move(path), *size, std::move(sha256)});
}

void sortEntries(std::vector<ManifestEntry>* entries) {
  std::stable_sort(entries->begin(), entries->end(),
                   [](const ManifestEntry& a, const ManifestEntry& b) { return a.Path < b.Path; });
}

// Windows opens these names as devices in any folder, whatever follows a dot.
bool isDeviceName(std::string_view element) {
  std::string_view base = element.substr(0, element.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string lower;
  for (char c : base) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul" || lower == "conin$" || lower == "conout$")
    return true;
  return lower.size() == 4 && (lower.compare(0, 3, "com") == 0 || lower.compare(0, 3, "lpt") == 0) && lower[3] >= '1' &&
         lower[3] <= '9';
}

// The launcher's program of each build, and the files its own update keeps
// beside it: no client manifest may reach any of them, whichever build reads it.
constexpr const char* kProgramNames[] = {"revevuveduvo.exe", "revevuveduvo"};
constexpr const char* kProgramCompanions[] = {"", ".new", ".old", ".part", ".part.info", ".new.part", ".new.part.info"};

const std::set<std::string>& skipSet() {
  static const std::set<std::string> set = [] {
    // The lock file too: a listed one would be replaced under the run that holds it.
    std::vector<std::string> names = {kConfigFileName,
                                      kHandoffPath,
                                      kFolderLockName,
                                      runlog::kFileName,
                                      std::string(runlog::kFileName) + runlog::kOldSuffix,
                                      kConsoleCompanionName,
                                      kFolderRecordName};
    for (const char* program : kProgramNames) {
      for (const char* companion : kProgramCompanions) names.push_back(std::string(program) + companion);
    }
    std::set<std::string> s;
    for (const std::string& name : names) {
      std::string key = support::ToLower(support::CleanSlashPath(name));
      s.insert(key);
      s.insert(key.substr(key.rfind('/') + 1));
    }
    return s;
  }();
  return set;
}

}  // namespace

std::vector<ManifestEntry> parseManifest(support::LineReader::ReadFn read, support::Error* err,
                                         const manifestLimits& limits) {
  manifestParser parser(limits);
  std::string buf(64 * 1024, '\0');
  support::Error failed;
  for (;;) {
    size_t got = 0;
    if ((failed = read(buf.data(), buf.size(), &got)) || got == 0) break;
    if (!parser.Feed(std::string_view(buf).substr(0, got))) break;
  }
  std::vector<ManifestEntry> entries = parser.Finish();
  if (!failed) failed = parser.err();
  if (failed) entries.clear();
  if (err) *err = failed;
  return entries;
}

manifestParser::manifestParser(const manifestLimits& limits)
    : limits_(limits), split_(limits.line, [this](std::string_view line) {
        if (err_) return;
        addLine(line, first_, &entries_);
        first_ = false;
        if (entries_.size() > limits_.entries) {
          err_ = support::Errorf("the manifest lists more than %d files", limits_.entries);
        }
      }) {}

bool manifestParser::Feed(std::string_view chunk) {
  if (err_) return false;
  // The bytes up to the limit are read first, so a fault within them is the
  // one reported, however the text arrives in pieces.
  bool over = chunk.size() > limits_.bytes - bytes_;
  if (over) chunk = chunk.substr(0, limits_.bytes - bytes_);
  bytes_ += chunk.size();
  if (!split_.Feed(chunk) && !err_) err_ = support::Errorf("the manifest has a line over %d bytes", limits_.line);
  if (over && !err_) err_ = support::Errorf("the manifest is over the %d bytes a manifest may have", limits_.bytes);
  return !err_;
}

std::vector<ManifestEntry> manifestParser::Finish() {
  if (!err_) split_.Finish();
  if (err_) return {};
  sortEntries(&entries_);
  return std::move(entries_);
}

std::string formatManifest(const std::vector<ManifestEntry>& entries) {
  std::string text;
  for (const ManifestEntry& e : entries) {
    text += support::Sprintf("%s\t%s\t%d", e.Hash, e.Path, e.Size);
    if (!e.Sha256.empty()) text += support::Sprintf("\t%s%s", kSha256Prefix, e.Sha256);
    text += '\n';
  }
  return text;
}

bool safeRelPath(std::string_view path) {
  if (path.empty() || path[0] == '/') return false;
  // The system reads a path as a C string: "launcher.ini\0x" would open
  // launcher.ini past the skip set. No control character belongs in a name.
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  if (path.find("..") != std::string_view::npos) return false;
  if (support::IsAbsPath(path)) return false;  // either form, on every platform
  if (path.find(':') != std::string_view::npos) return false;
  // Windows drops a trailing dot or space of a name and opens device names
  // anywhere: "launcher.ini." would reach "launcher.ini" past the skip set.
  size_t start = 0;
  bool first = true;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view el = path.substr(start, end - start);
    if (!el.empty() && el != ".") {
      if (el.back() == '.' || el.back() == ' ' || isDeviceName(el)) return false;
      // The updater's own partial files: in any letter case, as Windows opens it.
      if (first && support::ToLower(el) == kPartialDir) return false;
      first = false;
    }
    start = end + 1;
  }
  return true;
}

bool isSkipped(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  std::string key = support::ToLower(support::CleanSlashPath(p));
  const std::set<std::string>& set = skipSet();
  if (set.count(key)) return true;
  return set.count(key.substr(key.rfind('/') + 1)) > 0;
}

}  // namespace update
