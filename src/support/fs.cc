// The portable side of the file helpers.
#include <atomic>

#include "support/format.h"
#include "support/fs.h"
#include "support/fs_internal.h"

namespace support {

const Error ErrInUse = Error::New("the file is in use");
const Error ErrPermission = Error::New("permission denied");
const Error ErrDiskFull = Error::New("the disk is full");

Error CheckPath(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return Error();
  return Errorf("invalid path %q: it holds a NUL byte", path);
}

Error ExecutableDir(std::string* dir) {
  std::string path;
  if (Error e = ExecutablePath(&path)) {
    *dir = ".";
    return e;
  }
  *dir = DirName(path);
  return Error();
}

Error WriteFileAtomic(const std::string& path, std::string_view data) {
  // The counter keeps two threads of one process off the same temporary name: "a.ini.1234-0.tmp",
  // then "a.ini.1234-1.tmp".
  static std::atomic<unsigned> counter{0};
  if (Error e = CheckPath(path)) return e;
  internal::removeStaleTemps(path);
  std::string tmp = path + Sprintf(".%d-%d.tmp", internal::currentProcessId(), counter.fetch_add(1));
  File f;
  if (Error e = File::Create(tmp, &f)) return e;
  Error e = f.Write(data);
  if (!e) e = f.Sync();
  // Close runs even after a failed write, and before the rename, which Windows refuses while the
  // file is open without delete sharing. The first error is the one kept.
  Error c = f.Close();
  if (!e) e = c;
  if (!e) e = ReplaceFile(tmp, path);
  // The result of this delete is dropped, so the caller sees the error that stopped the write.
  if (e) RemoveFile(tmp);
  return e;
}

Error FileIdentity(const std::string& path, FileID* id) {
  File f;
  if (Error e = File::OpenRead(path, &f)) return e;
  return f.Identity(id);
}

Error ReadFile(const std::string& path, std::string* out) {
  File f;
  if (Error e = File::OpenRead(path, &f)) return e;
  // Cleared only once the file is open: a failed open leaves *out alone, while a failed read
  // leaves the part read so far.
  out->clear();
  char buf[65536];
  for (;;) {
    size_t got;
    if (Error e = f.Read(buf, sizeof buf, &got)) return e;
    if (got == 0) return Error();
    out->append(buf, got);
  }
}

}  // namespace support
