// Files and folders, with UTF-8 paths on every platform. Writes that must
// never leave a half file go through a temporary file beside the target and
// one rename over it.
#ifndef SUPPORT_FS_H_
#define SUPPORT_FS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace support {

// Wrapped by the open and stat errors of a path that does not exist.
extern const Error ErrNotExist;
// Wrapped by the errors of a file another program holds open (Windows'
// sharing and lock violations, a busy program file).
extern const Error ErrInUse;
// Wrapped by the errors of a file or folder the system refuses to change
// (access denied, a read-only volume).
extern const Error ErrPermission;
// Wrapped by the errors of a write the disk had no room for.
extern const Error ErrDiskFull;

// The platform's path separator ('\\' on Windows, '/' elsewhere).
extern const char kPathSeparator;
// Whether the platform's file names ignore letter case (Windows).
extern const bool kPathsIgnoreCase;

// Absolute in the Windows sense: a drive letter and a separator, or a UNC path.
bool IsWindowsAbsPath(std::string_view path);
// Absolute on this platform (POSIX also takes a leading '/').
bool IsAbsPath(std::string_view path);
// The form of an absolute Windows path that the system takes beyond 260
// characters: "\\?\C:\..." for a drive, "\\?\UNC\server\share\..." for a
// share, cleaned ("\\?\" turns off the system's own cleaning). A relative or
// drive-relative path and one already in a "\\?\" or "\\.\" form come back
// unchanged.
std::string ExtendedPath(std::string_view path);
// Lexical cleaning in the platform's form: separators unified, "." and ".."
// resolved, doubled separators removed. "" becomes ".".
std::string CleanPath(std::string_view path);
// The same lexical cleaning for "/"-separated paths on every platform.
std::string CleanSlashPath(std::string_view path);
// One key per file for a "/"-separated relative path: cleaned, and
// lower-cased where file names ignore case, so every spelling of a name
// gives the same key.
std::string FileKey(std::string_view slashPath);
// `dir` and `name` joined and cleaned.
std::string JoinPath(std::string_view dir, std::string_view name);
// Everything before the last separator, cleaned.
std::string DirName(std::string_view path);

// An error for a path with an embedded NUL, which the system would cut short
// and so read as another file; nothing here opens such a path.
Error CheckPath(std::string_view path);

// The folder holding the running program.
Error ExecutableDir(std::string* dir);
// The running program's own file.
Error ExecutablePath(std::string* path);

Error MakeDirs(const std::string& path);
// Existence only, of any kind of file.
Error StatPath(const std::string& path);
Error RemoveFile(const std::string& path);
// Takes away the read-only attribute that keeps Windows from replacing or
// deleting a file; *cleared tells whether it was set. Nothing to do elsewhere.
Error ClearReadOnly(const std::string& path, bool* cleared);
// Gives a file the read-only attribute again where ClearReadOnly took it and
// the change it was taken for failed. Nothing to do elsewhere.
Error SetReadOnly(const std::string& path);
// Removes a folder only when it is empty.
Error RemoveEmptyDir(const std::string& path);
// Moves `from` over `to` in one step, replacing `to` if it exists.
Error ReplaceFile(const std::string& from, const std::string& to);
// Writes `data` to a temporary file beside `path`, flushes it to disk and moves
// it over `path`. On any failure `path` keeps its old content and the
// temporary file is removed. Temporary files of earlier writers of `path` that
// died before their rename are deleted first.
Error WriteFileAtomic(const std::string& path, std::string_view data);
// The process id in the name of a temporary file that WriteFileAtomic makes
// for a target named `base` ("<base>.<pid>-<n>.tmp"); 0 when `name` is not one.
uint64_t AtomicTempOwner(std::string_view base, std::string_view name);
// Reads a whole file.
Error ReadFile(const std::string& path, std::string* out);
// The bytes this process may still write on the volume that holds `dir`.
Error FreeSpace(const std::string& dir, uint64_t* bytes);

// Which file a name reaches: the same for every name of one file (another
// spelling, a hard link, a Windows short name such as "DEFA~OUP.TMP"),
// different for two files that exist at the same time.
struct FileID {
  uint64_t volume = 0;
  uint64_t index = 0;
  friend bool operator==(const FileID&, const FileID&) = default;
};
// The file that opening `path` reaches (links followed).
Error FileIdentity(const std::string& path, FileID* id);
// The files this process's standard output and error write to, where they
// are files (a shell's "> out.txt"); none for a console, a pipe or nothing.
std::vector<FileID> StandardOutputFiles();

// One name in a folder.
struct DirEntry {
  std::string name;
  bool dir = false;
};
// The names in `dir`, without "." and "..", in no particular order.
Error ListDir(const std::string& dir, std::vector<DirEntry>* out);

// An open file. Closed by Close() or on destruction.
class File {
 public:
  File();
  ~File();
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;

  // Opens an existing file for reading; other programs may read, write and delete it meanwhile.
  static Error OpenRead(const std::string& path, File* out);
  // Creates or truncates a file for reading and writing.
  static Error Create(const std::string& path, File* out);
  // Opens an existing file for reading and writing, keeping its content:
  // reading it to its end puts the next write after its last byte.
  static Error OpenReadWrite(const std::string& path, File* out);

  // Reads up to `n` bytes; 0 with no error at the end of the file.
  Error Read(void* buf, size_t n, size_t* got);
  // Reads up to `n` bytes at `offset`; 0 with no error at or past the end of
  // the file. Where a later Read goes on is not defined.
  Error ReadAt(uint64_t offset, void* buf, size_t n, size_t* got);
  Error Write(std::string_view data);
  // Cuts the file to its first `size` bytes; the next write goes after them.
  Error Truncate(uint64_t size);
  Error Sync();
  Error Close();
  Error Identity(FileID* id) const;
  // Its size now.
  Error Size(uint64_t* size) const;
  bool is_open() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace support

#endif  // SUPPORT_FS_H_
