// Each file taken from the disk fills the file's partial file (or is renamed
// into it) and is installed only once its size and digests are the listed
// ones, as a download is.
#include "update/local_copies.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/format.h"
#include "support/fs.h"
#include "update/part_writer.h"
#include "update/previous_list.h"

namespace update {

namespace {

// Copies the file at `from` into the partial file of `t` and installs it
// when it checks out; `done` says whether it did.
support::Error copyInto(const support::Context& ctx, const std::string& from, const transferTarget& t, bool* done) {
  *done = false;
  checkedPart part(t);
  support::File in, out;
  if (support::File::OpenRead(from, &in) || part.start() || support::File::Create(t.part, &out)) {
    part.drop();
    return support::Error();
  }
  bool listed = false;
  support::Error err;
  {
    PartWriter writer(&out);
    err = feedPart(ctx, &in, &writer, true);
    bool other = false;
    listed = !err && !part.verify(&writer, &other);
  }
  if (support::Error ce = out.Close(); !err) err = ce;
  if (err || !listed) {
    part.drop();
    return ctx.Done() ? err : support::Error();
  }
  *done = !part.install();
  if (!*done) part.drop();
  return support::Error();
}

// Checks the file at `from` where it is, then renames it into the partial
// file of `t` and installs it. Its bytes are checked before it leaves its
// name, so whatever ends the run (a kill included) can only ever leave a
// listed file in the partial folder, never a player's edited one, which the
// next run would take for a broken download. Where the rename cannot be made
// (another volume, a file held open), it is copied instead; the old name then
// goes only with the files the run removes at its end.
support::Error moveInto(const support::Context& ctx, const std::string& from, const ManifestEntry& want,
                        const transferTarget& t, bool* done, bool* moved) {
  *done = false;
  *moved = false;
  bool holds = false;
  if (support::Error err = holdsListedBytes(ctx, from, want, &holds)) return err;
  if (!holds) return support::Error();
  checkedPart part(t);
  if (part.start() || support::ReplaceFile(from, t.part)) {
    part.drop();
    return copyInto(ctx, from, t, done);
  }
  *moved = true;
  *done = !part.install();
  if (*done) return support::Error();
  // Back to its old name; where even that fails, it stays a labelled
  // partial file of its new name, which the next run puts in place: never
  // deleted, for it may be the only copy of those bytes.
  if (!support::ReplaceFile(t.part, from)) part.drop();
  return support::Error();
}

}  // namespace

support::Error takeLocalCopies(const support::Context& ctx, const std::string& clientDir,
                               const std::vector<support::FileID>& own, const std::vector<ManifestEntry>& previous,
                               const std::vector<ManifestEntry>& entries, const targetFn& targetFor,
                               const std::function<void(const std::string&)>& notice,
                               std::vector<ManifestEntry>* transfers, int64_t* taken) {
  *taken = 0;
  if (previous.empty() || transfers->empty()) return support::Error();
  std::multimap<std::pair<int64_t, std::string>, size_t> bySize;  // (size, XXH64) -> entry of `previous`
  for (size_t i = 0; i < previous.size(); ++i) {
    const ManifestEntry& p = previous[i];
    if (!isSkipped(p.Path) && !isCacheFile(p.Path)) bySize.emplace(std::make_pair(p.Size, p.Hash), i);
  }
  // Each file to fetch takes the first old file that listed its bytes under another name.
  struct use {
    size_t transfer;
    size_t source;
  };
  std::vector<use> uses;
  std::map<size_t, int> users;  // per source, the files of the run that still need it
  for (size_t i = 0; i < transfers->size(); ++i) {
    const ManifestEntry& want = (*transfers)[i];
    auto [first, last] = bySize.equal_range({want.Size, want.Hash});
    for (auto it = first; it != last; ++it) {
      const ManifestEntry& p = previous[it->second];
      if (sameListedBytes(p, want) && support::FileKey(p.Path) != support::FileKey(want.Path)) {
        uses.push_back({i, it->second});
        ++users[it->second];
        break;
      }
    }
  }
  if (uses.empty()) return support::Error();

  std::set<std::string> listed;
  for (const ManifestEntry& e : entries) listed.insert(support::FileKey(e.Path));
  const std::vector<support::FileID> reached = listedFiles(clientDir, entries);
  std::set<size_t> unusable;  // sources whose bytes turned out not to be the listed ones
  std::vector<bool> done(transfers->size(), false);
  for (const use& u : uses) {
    const bool last = --users[u.source] == 0;
    if (unusable.count(u.source)) continue;
    if (support::Error e = ctx.Err()) return e;
    const ManifestEntry& from = previous[u.source];
    const ManifestEntry& want = (*transfers)[u.transfer];
    const std::string source = support::JoinPath(clientDir, from.Path);
    support::FileID id;
    if (support::FileIdentity(source, &id) || std::find(own.begin(), own.end(), id) != own.end()) {
      unusable.insert(u.source);
      continue;
    }
    // Moved only where nothing listed is reached through the old name.
    const bool move = last && !listed.count(support::FileKey(from.Path)) &&
                      std::find(reached.begin(), reached.end(), id) == reached.end();
    transferTarget t;
    if (targetFor(want, partialFile(want.Path), &t)) continue;  // the download says why
    bool ok = false, moved = false;
    support::Error err = move ? moveInto(ctx, source, want, t, &ok, &moved) : copyInto(ctx, source, t, &ok);
    if (err) return err;
    if (!ok) {
      unusable.insert(u.source);
      continue;
    }
    notice(
        support::Sprintf("%s %s to %s: the same bytes were on disk", moved ? "Moved" : "Copied", from.Path, want.Path));
    done[u.transfer] = true;
    *taken += want.Size;
  }
  std::vector<ManifestEntry> left;
  for (size_t i = 0; i < transfers->size(); ++i) {
    if (!done[i]) left.push_back(std::move((*transfers)[i]));
  }
  *transfers = std::move(left);
  return support::Error();
}

}  // namespace update
