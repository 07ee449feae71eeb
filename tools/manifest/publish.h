// The manifest of a client folder as a server operator publishes it: every
// regular file below the folder with its XXH64 digest, size and SHA-256, "/" paths,
// sorted byte-wise as the launcher sorts. Files the launcher would never
// fetch are left out: its own files (the skip set), the cached manifest with
// its signature and leftovers of a run ("_partial/", "manifest.txt.tmp"), paths the launcher
// refuses, and symbolic links that leave the folder (the dev server serves
// those that stay inside it, so both follow one rule). Header-only:
// vorn-manifest and vorn-devserver share it.
#ifndef TOOLS_MANIFEST_PUBLISH_H_
#define TOOLS_MANIFEST_PUBLISH_H_

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/fs.h"
#include "support/strings.h"
#include "update/manifest.h"
#include "update/patcher.h"
#include "update/signed_manifest.h"

namespace publish {

// Whether a relative "/" path of the folder belongs in the manifest; `why`
// says why not.
inline bool Publishable(const std::string& rel, std::string* why) {
  if (support::ToLower(rel.substr(0, rel.find('/'))) == update::kPartialDir) {
    *why = "left by a launcher run";
    return false;
  }
  if (rel.find('\\') != std::string::npos) {
    *why = "the launcher reads \"\\\" as a folder separator and could never fetch this name";
    return false;
  }
  if (!update::safeRelPath(rel)) {
    *why = "the launcher refuses this path";
    return false;
  }
  if (update::isSkipped(rel)) {
    *why = "the launcher never replaces its own files";
    return false;
  }
  std::string lower = support::ToLower(rel);
  // The list and its signature go out beside the files, never in the list.
  if (lower == "manifest.txt") {
    *why = "the folder's manifest";
    return false;
  }
  if (lower == "manifest.txt.sig") {
    *why = "the signature of the folder's manifest";
    return false;
  }
  // A client's own "*.part" names are files like any other: the launcher
  // keeps its partial files in "_partial/".
  if (lower == "manifest.txt.tmp" || lower == "manifest.txt.sig.tmp" ||
      lower == update::serialFileName(update::listKind::client) ||
      lower == update::serialFileName(update::listKind::launcher)) {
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
                     std::vector<update::ManifestEntry>* out, std::string* error) {
  std::error_code ec;
  std::string path = support::JoinPath(dir, rel);
  std::string digest, sha256;
  bool read = update::hashFileStrong(path, &digest, &sha256);
  auto size = file.file_size(ec);
  if (!read || ec) {
    *error = path + ": cannot be read";
    return false;
  }
  out->push_back({digest, rel, static_cast<int64_t>(size), sha256});
  return true;
}

// Byte-wise by path, as the launcher sorts.
inline void sortEntries(std::vector<update::ManifestEntry>* entries) {
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.Path < b.Path; });
}

// Whether `path` lies in `root` or below it (both free of links, "." and "..").
inline bool within(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto [end, _] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return end == root.end();
}

// Where a listing stands: the folder it publishes and the real folders on
// the way down to the one being listed.
struct walkState {
  std::string dir;  // as given
  std::filesystem::path root;
  std::vector<std::filesystem::path> chain;
  std::vector<update::ManifestEntry>* out;
  std::string* error;
  const std::function<void(const std::string&)>* warn;
  void note(const std::string& text) const {
    if (*warn) (*warn)(text);
  }
};

// Adds the files of `folder` (`rel` below the root, "" for the root itself).
// A symbolic link is published when it stays inside the folder, as the dev
// server serves it, and left out with a note when it leaves the folder or
// leads back into a folder it lies in.
inline bool walk(walkState* st, const std::filesystem::path& folder, const std::string& rel) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::u8string u = it->path().filename().u8string();
    std::string name(u.begin(), u.end());
    std::string child = rel.empty() ? name : rel + "/" + name;
    std::error_code lec;
    fs::path real = st->chain.back() / it->path().filename();
    if (it->is_symlink(lec)) {
      real = fs::canonical(it->path(), lec);
      if (lec) {
        st->note(child + ": not published: a symbolic link to nothing");
        continue;
      }
      if (!within(st->root, real)) {
        st->note(child + ": not published: a symbolic link that leads out of the folder");
        continue;
      }
    }
    if (it->is_directory(lec)) {
      // A folder that holds one on the way here would be listed again and again.
      auto holds = [&](const fs::path& folder) { return within(real, folder); };
      if (std::any_of(st->chain.begin(), st->chain.end(), holds)) {
        st->note(child + ": not published: a symbolic link back into a folder that holds it");
        continue;
      }
      st->chain.push_back(real);
      bool listed = walk(st, it->path(), child);
      st->chain.pop_back();
      if (!listed) return false;
      continue;
    }
    if (!it->is_regular_file(lec)) continue;
    std::string why;
    if (!Publishable(child, &why)) {
      st->note(child + ": not published: " + why);
      continue;
    }
    if (!addEntry(st->dir, child, *it, st->out, st->error)) return false;
  }
  if (ec) {
    std::u8string u = folder.u8string();
    *st->error = std::string(u.begin(), u.end()) + ": " + ec.message();
    return false;
  }
  return true;
}

// Fails, naming both, when two published names differ only in letter case:
// a Windows player's folder holds one file for both, which then fails or
// downloads one of them again on every run.
inline bool checkLetterCase(const std::vector<update::ManifestEntry>& entries, std::string* error) {
  std::map<std::string, std::string> seen;  // lower case -> the spelling met first, of files and of folders
  for (const update::ManifestEntry& e : entries) {
    for (size_t slash = 0;; ++slash) {
      slash = e.Path.find('/', slash);
      std::string name = e.Path.substr(0, slash);
      auto [at, fresh] = seen.emplace(support::ToLower(name), name);
      if (!fresh && at->second != name) {
        *error = at->second + " and " + name +
                 ": names that differ only in letter case are one file on Windows; rename one of them";
        return false;
      }
      if (slash == std::string::npos) break;
    }
  }
  return true;
}

}  // namespace internal

// The entries of `dir`; `warn` hears about every file left out for a reason
// an operator may not expect. False with `error` when the folder cannot be
// read or holds two names that differ only in letter case.
inline bool BuildManifest(const std::string& dir, std::vector<update::ManifestEntry>* out, std::string* error,
                          const std::function<void(const std::string&)>& warn = nullptr) {
  namespace fs = std::filesystem;
  out->clear();
  std::error_code ec;
  fs::path root = fs::canonical(fs::u8path(dir), ec);
  if (!ec && !fs::is_directory(root, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) {
    *error = dir + ": " + ec.message();
    return false;
  }
  internal::walkState st{dir, root, {root}, out, error, &warn};
  if (!internal::walk(&st, fs::u8path(dir), "")) return false;
  internal::sortEntries(out);
  return internal::checkLetterCase(*out, error);
}

// The launcher programs a site publishes under /downloads/launcher/, one per
// build: the files of `dir` named like them. False with `error` when the
// folder cannot be read; files of other names are told to `warn`.
inline bool BuildLauncherManifest(const std::string& dir, std::vector<update::ManifestEntry>* out, std::string* error,
                                  const std::function<void(const std::string&)>& warn = nullptr) {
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
      if (warn && name == update::kConsoleCompanionName) {
        warn(name + ": not published: the console companion never changes; ship it beside revevuveduvo.exe");
      } else if (warn && name != "manifest.txt") {
        warn(name + ": not published: not a launcher program");
      }
      continue;
    }
    if (!internal::addEntry(dir, name, *it, out, error)) return false;
  }
  internal::sortEntries(out);
  return true;
}

}  // namespace publish

#endif  // TOOLS_MANIFEST_PUBLISH_H_
