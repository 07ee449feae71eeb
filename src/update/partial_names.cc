/*
 * Seeds a set of file keys from one directory listing and grows it through making(); whatever the
 * set cannot judge, mayExist() answers with true.
 */
#include "update/partial_names.h"

#include <vector>

#include "support/fs.h"

namespace update {

partialNames::partialNames(const std::string& dir) : dir_(support::CleanPath(dir)) {
  std::vector<support::DirEntry> found;
  if (support::Error e = support::ListDir(dir_, &found)) {
    // No folder yet holds no name; any other failure tells nothing.
    unknown_ = !e.Is(support::ErrNotExist);
    return;
  }
  for (const support::DirEntry& d : found) names_.insert(support::FileKey(d.name));
}

bool partialNames::keyOf(const std::string& path, std::string* key) const {
  std::string clean = support::CleanPath(path);
  // Only direct children match: for "c/_partial", "c/_partial/x.part" passes but
  // "c/_partial/sub/x.part" counts as outside.
  if (support::DirName(clean) != dir_) return false;
  *key = support::FileKey(clean.substr(clean.find_last_of("/\\") + 1));
  return true;
}

bool partialNames::mayExist(const std::string& path) const {
  std::string key;
  // unknown_ and dir_ are fixed after construction, so only names_ needs the lock.
  if (unknown_ || !keyOf(path, &key)) return true;
  std::lock_guard<std::mutex> lock(mu_);
  return names_.count(key) > 0;
}

void partialNames::making(const std::string& path) {
  std::string key;
  if (unknown_ || !keyOf(path, &key)) return;
  std::lock_guard<std::mutex> lock(mu_);
  // Keys are never erased, so a file removed later still counts as possible.
  names_.insert(key);
}

}  // namespace update
