// The launcher's own record in the client folder: that it began installing
// the client there, and which copy of the list on disk ("manifest.txt") it
// verified and saved itself. A manifest.txt is an easy file for any tool to
// write; only the copy this record names, by its file and its bytes, ever
// moves or removes a client file.
#ifndef UPDATE_FOLDER_RECORD_H_
#define UPDATE_FOLDER_RECORD_H_

#include <cstdint>
#include <string>

#include "support/fs.h"

namespace update {

// The record's name in the client folder.
inline constexpr const char kFolderRecordName[] = "revevuveduvo.state";

// One copy of a list file as read: which file it was and what its bytes were.
struct listCopy {
  support::FileID file;
  uint64_t size = 0;
  std::string sha256;  // lower-case hex
  friend bool operator==(const listCopy&, const listCopy&) = default;
};

// Whether `clientDir` holds a record this launcher wrote: an install began
// there, finished or not.
bool hasFolderRecord(const std::string& clientDir);

// Notes that an install begins in `clientDir`, unless the folder has a
// record already. False when it could not be written.
bool markInstallBegun(const std::string& clientDir);

// Whether the record of `clientDir` names `copy` as the list the launcher
// last verified and saved.
bool recordNames(const std::string& clientDir, const listCopy& copy);

// Records `copy` as that list. False when it could not be written.
bool recordList(const std::string& clientDir, const listCopy& copy);

}  // namespace update

#endif  // UPDATE_FOLDER_RECORD_H_
