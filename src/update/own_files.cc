#include "update/own_files.h"

#include <algorithm>

#include "runlog/runlog.h"
#include "support/strings.h"
#include "update/manifest.h"
#include "update/partial_file.h"

namespace update {

const support::Error ErrOwnFile = support::Error::New("the name reaches one of the launcher's own files");

std::vector<std::string> ownFilePaths(const std::string& clientDir, const std::string& program) {
  // launcher.ini, the companion and the log lie beside the program, the lock
  // and the hand-off in the client folder, and the self-update locks the
  // program's folder with the same lock file: in one folder or two, every
  // name is looked for in both.
  std::vector<std::string> names = {
      kConfigFileName, kConsoleCompanionName, runlog::kFileName, std::string(runlog::kFileName) + runlog::kOldSuffix,
      kFolderLockName, kHandoffPath,          kFolderRecordName};
  for (const char* name : kCacheFileNames) names.push_back(name);
  std::vector<std::string> dirs = {clientDir};
  if (!program.empty()) {
    // Under Wine each name looked up in vain reads its whole folder: one folder is looked at once.
    const std::string a = support::CleanPath(support::DirName(program)), b = support::CleanPath(clientDir);
    if (support::kPathsIgnoreCase ? !support::EqualFold(a, b) : a != b) dirs.push_back(a);
  }
  std::vector<std::string> paths;
  for (const std::string& dir : dirs) {
    for (const std::string& name : names) paths.push_back(support::JoinPath(dir, name));
  }
  if (!program.empty()) {
    // The files of its own update, as the self-update names them (and
    // earlier versions did).
    for (const char* suffix : {"", ".new", ".old", ".new.part"}) paths.push_back(program + suffix);
    paths.push_back(program + ".new" + kPartInfoSuffix);
  }
  return paths;
}

std::vector<support::FileID> findOwnFiles(const std::string& clientDir, const std::string& program) {
  std::vector<support::FileID> ids;
  for (const std::string& path : ownFilePaths(clientDir, program)) {
    support::FileID id;
    if (!support::FileIdentity(path, &id) && !isOwnFile(ids, id)) ids.push_back(id);
  }
  return ids;
}

std::vector<support::FileID> findOwnFiles(const std::string& clientDir) {
  std::string program;
  if (support::ExecutablePath(&program)) program.clear();
  return findOwnFiles(clientDir, program);
}

bool isOwnFile(const std::vector<support::FileID>& own, const support::FileID& id) {
  return std::find(own.begin(), own.end(), id) != own.end();
}

}  // namespace update
