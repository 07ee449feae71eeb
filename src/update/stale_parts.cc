#include "update/stale_parts.h"

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/fs.h"
#include "support/strings.h"
#include "update/partial_file.h"

namespace update {

namespace {

// Whether the file at `path` reads as a label of checkedPart::label's form: one line,
// a digest, a tab and a size first.
bool isPartLabel(const std::string& path) {
  constexpr size_t kMaxLabel = 1024;  // far more than any label; a player's file may be huge
  support::File f;
  if (support::File::OpenRead(path, &f)) return false;
  std::string text(kMaxLabel + 1, '\0');
  size_t have = 0;
  for (size_t got = 1; got > 0 && have < text.size(); have += got) {
    if (f.Read(text.data() + have, text.size() - have, &got)) return false;
  }
  text.resize(have);
  if (text.size() > kMaxLabel || text.empty() || text.back() != '\n' || text.find('\n') + 1 != text.size())
    return false;
  std::vector<std::string_view> fields = support::Split(std::string_view(text).substr(0, text.size() - 1), '\t');
  return fields.size() >= 2 && !fields[0].empty() && !fields[1].empty() &&
         fields[1].find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether `name` is the updater's own name for a partial file: 16 hex
// digits, then `ext`.
bool isOwnPartName(std::string_view name, std::string_view ext) {
  return name.size() == 16 + ext.size() && support::HasSuffix(name, ext) &&
         name.substr(0, 16).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

void removeStaleParts(const std::string& clientDir, const std::vector<ManifestEntry>& entries) {
  // The updater's own folder: a label proves its partial file. Names other
  // than a client file's (the launcher's own download) stay for a later run.
  const std::string own = support::JoinPath(clientDir, kPartialDir);
  std::vector<support::DirEntry> names;
  if (!support::ListDir(own, &names)) {
    std::set<std::string> listedNames;
    for (const support::DirEntry& d : names) listedNames.insert(d.name);
    for (const support::DirEntry& d : names) {
      std::string_view n = d.name;
      if (d.dir) continue;
      // A file that arrived whole is written without a label; a kill before
      // its rename leaves it alone here, and no try goes on from it.
      if (isOwnPartName(n, kPartExt) && !listedNames.count(d.name + std::string(kLabelExt))) {
        support::RemoveFile(support::JoinPath(own, d.name));
        continue;
      }
      if (!isOwnPartName(n, kPartInfoSuffix)) continue;
      std::string info = support::JoinPath(own, d.name);
      if (!isPartLabel(info)) continue;
      // The partial file first: one without its label would never go.
      support::RemoveFile(info.substr(0, info.size() - kLabelExt.size()));
      support::RemoveFile(info);
    }
    support::RemoveEmptyDir(own);  // only once nothing is left in it
  }

  // Earlier versions kept "<file>.part" and "<file>.part.info" beside the
  // file. The player's files may have such names too: only a label that
  // reads as one goes, with the partial file beside it, and never a listed file.
  std::set<std::string> listed;  // file keys: a listed file in any spelling
  for (const ManifestEntry& e : entries) listed.insert(support::FileKey(e.Path));
  const std::string ownKey = support::FileKey(kPartialDir);
  // Folders of the client only; a deep tree is cut off rather than followed forever.
  std::function<void(const std::string&, const std::string&, int)> walk = [&](const std::string& dir,
                                                                              const std::string& rel, int depth) {
    std::vector<support::DirEntry> found;
    if (depth > 64 || support::ListDir(dir, &found)) return;
    for (const support::DirEntry& d : found) {
      std::string relName = rel.empty() ? d.name : rel + "/" + d.name;
      if (d.dir) {
        if (support::FileKey(relName) != ownKey) walk(support::JoinPath(dir, d.name), relName, depth + 1);
        continue;
      }
      if (!support::HasSuffix(d.name, kPartInfoSuffix) || listed.count(support::FileKey(relName))) continue;
      std::string info = support::JoinPath(dir, d.name);
      if (!isPartLabel(info)) continue;
      if (!listed.count(support::FileKey(relName.substr(0, relName.size() - kLabelExt.size()))))
        support::RemoveFile(info.substr(0, info.size() - kLabelExt.size()));
      support::RemoveFile(info);
    }
  };
  walk(clientDir, "", 0);
}

}  // namespace update
