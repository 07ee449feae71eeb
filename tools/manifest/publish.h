// The manifest of a client folder as a server operator publishes it: every
// regular file below the folder with its XXH64 digest, size and SHA-256, "/" paths,
// sorted byte-wise as the launcher sorts. Files the launcher would never
// fetch are left out: its own files (the skip set), the cached manifest with
// its signature and leftovers of a run (".part", "manifest.txt.tmp"), and paths the launcher
// refuses. Header-only: vorn-manifest and vorn-devserver share it.
#ifndef TOOLS_MANIFEST_PUBLISH_H_
#define TOOLS_MANIFEST_PUBLISH_H_

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/fs.h"
#include "support/strings.h"
#include "vornlaunch/manifest.h"
#include "vornlaunch/patcher.h"
#include "vornlaunch/signed_manifest.h"

namespace publish {

// Whether a relative "/" path of the folder belongs in the manifest; `why`
// says why not.
inline bool Publishable(const std::string& rel, std::string* why) {
  if (!vornlaunch::safeRelPath(rel)) {
    *why = "the launcher refuses this path";
    return false;
  }
  if (vornlaunch::isSkipped(rel)) {
    *why = "the launcher never replaces its own files";
    return false;
  }
  std::string lower = support::ToLower(rel);
  if (lower == "manifest.txt" || lower == "manifest.txt.tmp" || lower == "manifest.txt.sig" ||
      lower == "manifest.txt.sig.tmp" || lower == vornlaunch::serialFileName(vornlaunch::listKind::client) ||
      lower == vornlaunch::serialFileName(vornlaunch::listKind::launcher) || support::HasSuffix(lower, ".part")) {
    *why = "left by a launcher run";
    return false;
  }
  return true;
}

// The programs a site may publish as the launcher, one per build.
inline bool IsLauncherProgram(std::string_view name) { return name == "revevuveduvo.exe" || name == "revevuveduvo"; }

namespace internal {

// Adds the file `rel` of `dir` (`file`, as the folder listing found it) to `out`.
inline bool addEntry(const std::string& dir, const std::string& rel, const std::filesystem::directory_entry& file,
                     std::vector<vornlaunch::ManifestEntry>* out, std::string* error) {
  std::error_code ec;
  std::string path = support::JoinPath(dir, rel);
  std::string digest, sha256;
  bool read = vornlaunch::hashFileStrong(path, &digest, &sha256);
  auto size = file.file_size(ec);
  if (!read || ec) {
    *error = path + ": cannot be read";
    return false;
  }
  out->push_back({digest, rel, static_cast<int64_t>(size), sha256});
  return true;
}

// Byte-wise by path, as the launcher sorts.
inline void sortEntries(std::vector<vornlaunch::ManifestEntry>* entries) {
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.Path < b.Path; });
}

}  // namespace internal

// The entries of `dir`; `warn` hears about every file left out for a reason
// an operator may not expect. False with `error` when the folder cannot be read.
inline bool BuildManifest(const std::string& dir, std::vector<vornlaunch::ManifestEntry>* out, std::string* error,
                          const std::function<void(const std::string&)>& warn = nullptr) {
  namespace fs = std::filesystem;
  out->clear();
  std::error_code ec;
  fs::path root = fs::u8path(dir);
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) {
    *error = dir + ": " + ec.message();
    return false;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      *error = dir + ": " + ec.message();
      return false;
    }
    if (!it->is_regular_file(ec)) continue;
    std::u8string u = it->path().lexically_relative(root).generic_u8string();
    std::string rel(u.begin(), u.end());
    std::string why;
    if (!Publishable(rel, &why)) {
      if (warn) warn(rel + ": not published: " + why);
      continue;
    }
    if (!internal::addEntry(dir, rel, *it, out, error)) return false;
  }
  internal::sortEntries(out);
  return true;
}

// The launcher programs a site publishes under /downloads/launcher/, one per
// build: the files of `dir` named like them. False with `error` when the
// folder cannot be read; files of other names are told to `warn`.
inline bool BuildLauncherManifest(const std::string& dir, std::vector<vornlaunch::ManifestEntry>* out,
                                  std::string* error, const std::function<void(const std::string&)>& warn = nullptr) {
  namespace fs = std::filesystem;
  out->clear();
  std::error_code ec;
  fs::directory_iterator it(fs::u8path(dir), ec), end;
  if (ec) {
    *error = dir + ": " + ec.message();
    return false;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      *error = dir + ": " + ec.message();
      return false;
    }
    std::u8string u = it->path().filename().u8string();
    std::string name(u.begin(), u.end());
    if (!it->is_regular_file(ec) || !IsLauncherProgram(name)) {
      if (warn && name != "manifest.txt") warn(name + ": not published: not a launcher program");
      continue;
    }
    if (!internal::addEntry(dir, name, *it, out, error)) return false;
  }
  internal::sortEntries(out);
  return true;
}

}  // namespace publish

#endif  // TOOLS_MANIFEST_PUBLISH_H_
