// The launcher's own files, known by what a name reaches rather than by how
// it is spelled: Windows opens a file by its 8.3 short name as well
// ("REVE~CBJ.COM" is the console companion), and a link reaches another
// file's bytes. No listed path may check, replace or remove one of them.
#ifndef UPDATE_OWN_FILES_H_
#define UPDATE_OWN_FILES_H_

#include <string>
#include <vector>

#include "support/error.h"
#include "support/fs.h"
#include "update/folder_record.h"

namespace update {

// The files the updater keeps in the client folder itself: the cached list,
// its signature, its temporary copy and the serials of both lists.
inline constexpr const char* kCacheFileNames[] = {"manifest.txt", "manifest.txt.sig", "manifest.txt.tmp",
                                                  "manifest.txt.serial", "launcher-manifest.txt.serial"};

// Wrapped by the refusal to put a file in place under a name that now reaches
// one of the launcher's own files.
extern const support::Error ErrOwnFile;

// Where the launcher's own files are for the client folder `clientDir` and
// the launcher's program `program` (both absolute): the program with the
// files of its own update, and in its folder and in the client folder
// launcher.ini, the console companion, the log and its earlier file, the
// lock, the hand-off file, the cached list with its companions and the
// record of the list installed.
std::vector<std::string> ownFilePaths(const std::string& clientDir, const std::string& program);

// Which files those are now, for those that exist: each once.
std::vector<support::FileID> findOwnFiles(const std::string& clientDir, const std::string& program);
// The same for the running program (only the client folder's when it
// cannot be told).
std::vector<support::FileID> findOwnFiles(const std::string& clientDir);

// Whether `id` is one of `own`.
bool isOwnFile(const std::vector<support::FileID>& own, const support::FileID& id);

}  // namespace update

#endif  // UPDATE_OWN_FILES_H_
