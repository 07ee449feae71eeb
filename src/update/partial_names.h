// The names in the folder of partial files, read once when a run's
// downloads begin and kept up to date by the run itself. A name that was not
// there and that the run has not made since is known to be absent, so the
// run neither looks for it nor removes it: on Windows, and more so under
// Wine, each lookup of a missing name reads its whole folder.
#ifndef UPDATE_PARTIAL_NAMES_H_
#define UPDATE_PARTIAL_NAMES_H_

#include <mutex>
#include <set>
#include <string>

namespace update {

class partialNames {
 public:
  // Lists `dir`, the folder of partial files. One that cannot be listed for
  // another reason than its absence leaves every name possible.
  explicit partialNames(const std::string& dir);

  // Whether the file `path` may be there; a path outside the folder always may.
  bool mayExist(const std::string& path) const;
  // The run is about to make the file `path`.
  void making(const std::string& path);

 private:
  // The key of `path` within the folder; false for a path outside it.
  bool keyOf(const std::string& path, std::string* key) const;

  std::string dir_;
  bool unknown_ = false;
  mutable std::mutex mu_;
  std::set<std::string> names_;  // keys of the names that may be there
};

}  // namespace update

#endif  // UPDATE_PARTIAL_NAMES_H_
