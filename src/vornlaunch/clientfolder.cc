#include "vornlaunch/clientfolder.h"

#include <vector>

#include "support/format.h"
#include "support/fs.h"
#include "support/strings.h"
#include "update/folder_record.h"
#include "update/manifest.h"
#include "vornlaunch/options.h"

namespace vornlaunch {

const support::Error ErrNotClientFolder = support::Error::New("not a client folder");

namespace {

// Files of the launcher's own beyond the updater's skip set: the cached
// manifest with its signature and the updater's write probe.
constexpr const char* kOwnNames[] = {"manifest.txt", "manifest.txt.sig", "revevuveduvo.probe"};
// Files the system and its file managers make in any folder they show: the
// player did not put them there.
constexpr const char* kShellNames[] = {"desktop.ini",       "Thumbs.db", "ehthumbs.db",
                                       "ehthumbs_vista.db", ".DS_Store", ".directory"};

std::string_view baseName(std::string_view path) { return path.substr(path.rfind('/') + 1); }

bool ownName(const std::string& name) {
  if (update::isSkipped(name)) return true;
  for (const char* own : kOwnNames) {
    if (support::EqualFold(name, own)) return true;
  }
  for (const char* shell : kShellNames) {
    if (support::EqualFold(baseName(name), shell)) return true;
  }
  // The temporary file of a save that did not finish.
  return support::AtomicTempOwner(update::kConfigFileName, name) != 0 ||
         support::AtomicTempOwner("manifest.txt", name) != 0 ||
         support::AtomicTempOwner(update::kFolderRecordName, name) != 0;
}

// The running launcher under whatever name the player gave it.
bool runningProgram(const std::string& path) {
  std::string self;
  support::FileID a, b;
  return !support::ExecutablePath(&self) && !support::FileIdentity(self, &a) && !support::FileIdentity(path, &b) &&
         a == b;
}

// The file a shell made for this run's output ("revevuveduvo -update >
// update.txt" makes it before the launcher starts).
bool outputOfThisRun(const std::string& path) {
  static const std::vector<support::FileID> outputs = support::StandardOutputFiles();
  support::FileID id;
  if (outputs.empty() || support::FileIdentity(path, &id)) return false;
  for (const support::FileID& out : outputs) {
    if (out == id) return true;
  }
  return false;
}

bool launcherOwnFile(const std::string& dir, const std::string& name) {
  if (ownName(name)) return true;
  const std::string path = support::JoinPath(dir, name);
  return (name.find('/') == std::string::npos && runningProgram(path)) || outputOfThisRun(path);
}

// True when the folder `rel` of `dir` holds only the launcher's files.
bool onlyLauncherFiles(const std::string& dir, const std::string& rel, int depth) {
  std::vector<support::DirEntry> entries;
  if (support::ListDir(rel.empty() ? dir : support::JoinPath(dir, rel), &entries)) return false;
  for (const support::DirEntry& e : entries) {
    std::string name = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.dir) {
      if (rel.empty() && support::EqualFold(e.name, update::kPartialDir)) continue;
      // The hand-off's folder, say, made by an earlier run.
      if (depth < 4 && onlyLauncherFiles(dir, name, depth + 1)) continue;
      return false;
    }
    if (!launcherOwnFile(dir, name)) return false;
  }
  return true;
}

}  // namespace

support::Error checkClientFolder(const Config& cfg) {
  std::string dir;
  if (support::Error e = cfg.ResolveClientDir(&dir)) return e;
  std::string bin = firstNonEmpty({cfg.ClientBinary, kDefaultClientBinary});
  if (support::StatPath(support::JoinPath(dir, bin)).ok()) return support::Error();
  // An install this launcher began here goes on, however far it came: the
  // client program is the last file of many lists.
  if (update::hasFolderRecord(dir)) return support::Error();
  if (support::StatPath(dir).ok() && onlyLauncherFiles(dir, "", 0)) return support::Error();
  return support::Error::Wrap(
      support::Sprintf("%s is not a Vorn client folder (no %s in it): put revevuveduvo.exe into "
                       "the client folder, or into an empty folder to install the client there",
                       dir, bin),
      ErrNotClientFolder);
}

}  // namespace vornlaunch
