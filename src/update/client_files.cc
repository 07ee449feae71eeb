#include "update/client_files.h"

#include "support/format.h"
#include "support/fs.h"

namespace update {

namespace {

// Whether a new file can be made in `dir`: Windows refuses to replace a
// program that runs with "access denied" too, and only a writable folder
// tells that case from a folder the player may not change.
bool canCreateIn(const std::string& dir) {
  const std::string probe = support::JoinPath(dir, "revevuveduvo.probe");
  support::File f;
  if (support::File::Create(probe, &f)) return false;
  f.Close();
  support::RemoveFile(probe);
  return true;
}

}  // namespace

support::Error replaceClientFile(const std::string& part, const std::string& local, bool seenMissing) {
  bool cleared = false;
  // A missing file has no attribute to clear; the rename says what else is wrong.
  if (!seenMissing) support::ClearReadOnly(local, &cleared);
  support::Error e = support::ReplaceFile(part, local);
  // A file that came since the check may be read-only as well.
  if (e && seenMissing && e.Is(support::ErrPermission) && !support::ClearReadOnly(local, &cleared) && cleared) {
    e = support::ReplaceFile(part, local);
  }
  // The player's file stays (held open by a running game, say): as it was.
  if (e && cleared) support::SetReadOnly(local);
  return e;
}

support::Error removeClientFile(const std::string& local) {
  bool cleared = false;
  support::ClearReadOnly(local, &cleared);
  support::Error e = support::RemoveFile(local);
  if (e && cleared) support::SetReadOnly(local);
  return e;
}

support::Error clientFileError(const support::Error& err, const std::string& local, const std::string& clientDir) {
  if (!err) return err;
  const char* inUse = "%s is in use by another program: close the game and try again";
  if (err.Is(support::ErrInUse)) return support::Error::Wrap(support::Sprintf(inUse, local), err);
  if (err.Is(support::ErrDiskFull))
    return support::Error::Wrap(support::Sprintf("the disk of %s is full", clientDir), err);
  if (err.Is(support::ErrPermission)) {
    if (!canCreateIn(support::DirName(local))) {
      return support::Error::Wrap(support::Sprintf("cannot write in %s: move the game to a folder you own", clientDir),
                                  err);
    }
    // A file that opens (or is held open) in a folder that takes new files:
    // another program, the game itself, keeps it from being replaced.
    support::File f;
    support::Error opened = support::File::OpenRead(local, &f);
    if (!opened || opened.Is(support::ErrInUse)) return support::Error::Wrap(support::Sprintf(inUse, local), err);
  }
  return err;
}

}  // namespace update
