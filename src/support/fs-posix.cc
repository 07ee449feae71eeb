/*
 * Implements paths, directories and open files on POSIX system calls. Failures go through one
 * helper that turns errno into a message and, for known codes, wraps a shared error that callers
 * can test for. Open files are a descriptor plus the path used in messages; every operation first
 * checks that the descriptor is open, and closing resets it to -1. A separate cleanup removes
 * temporary files whose writing process no longer exists.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "support/fs.h"
#include "support/fs_internal.h"

namespace support {

const char kPathSeparator = '/';
const bool kPathsIgnoreCase = false;
const Error ErrNotExist = Error::New("file does not exist");

// Windows-style absolute paths count as absolute here too.
bool IsAbsPath(std::string_view p) { return (!p.empty() && p[0] == '/') || IsWindowsAbsPath(p); }

namespace {

// Codes with a common meaning carry a shared cause, for example EACCES, EPERM and EROFS all wrap
// ErrPermission. Any other code gives only the text.
Error OsError(const char* op, const std::string& path, int err) {
  std::string msg = std::string(op) + " " + path + ": " + strerror(err);
  switch (err) {
    case ENOENT:
      return Error::Wrap(msg, ErrNotExist);
    case EACCES:
    case EPERM:
    case EROFS:
      return Error::Wrap(msg, ErrPermission);
    case ENOSPC:
    case EDQUOT:
      return Error::Wrap(msg, ErrDiskFull);
    case ETXTBSY:
    case EBUSY:
      return Error::Wrap(msg, ErrInUse);
    default:
      return Error::New(msg);
  }
}

}  // namespace

Error ExecutablePath(std::string* path) {
  char buf[PATH_MAX + 1];
  // readlink adds no terminating null, so the string must be built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) {
    path->clear();
    return Error::New(std::string("readlink /proc/self/exe: ") + strerror(errno));
  }
  *path = std::string(buf, n);
  // Once a newer program has been renamed over this one (a self-update by
  // another run), the link names the old file with this mark; the launcher's
  // place is still the name without it.
  constexpr std::string_view kDeleted = " (deleted)";
  // The mark is cut only if the marked name cannot be found, so a program really named "x
  // (deleted)" keeps its full name.
  if (path->size() > kDeleted.size() && path->ends_with(kDeleted) && StatPath(*path)) {
    path->resize(path->size() - kDeleted.size());
  }
  return Error();
}

// Creates missing parents first by recursion: for "a/b/c" it makes a, then a/b, then a/b/c. The
// recursion ends at a folder that exists or at a path that is its own parent.
Error MakeDirs(const std::string& path) {
  if (Error e = CheckPath(path)) return e;
  std::string p = CleanPath(path);
  struct stat st;
  if (stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return Error::New("mkdir " + p + ": not a directory");
  }
  std::string parent = DirName(p);
  if (parent != p) {
    if (Error e = MakeDirs(parent)) return e;
  }
  // EEXIST is accepted because another process may create the folder between the stat above and
  // this call.
  if (mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return OsError("mkdir", p, errno);
  return Error();
}

// Follows symbolic links, so a link whose target is gone gives ErrNotExist.
Error StatPath(const std::string& path) {
  if (Error e = CheckPath(path)) return e;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return OsError("stat", path, errno);
  return Error();
}

Error FreeSpace(const std::string& dir, uint64_t* bytes) {
  *bytes = 0;
  if (Error e = CheckPath(dir)) return e;
  struct statvfs st;
  // f_bavail counts units of f_frsize bytes: 1000 units of 4096 give 4096000. The cast comes
  // before the multiplication to keep it in 64 bits.
  if (statvfs(dir.c_str(), &st) != 0) return OsError("statvfs", dir, errno);
  // The blocks kept for the superuser are not this launcher's to fill.
  *bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return Error();
}

Error RemoveFile(const std::string& path) {
  if (Error e = CheckPath(path)) return e;
  if (unlink(path.c_str()) != 0) return OsError("remove", path, errno);
  return Error();
}

Error ClearReadOnly(const std::string& path, bool* cleared) {
  // A file's mode never keeps it from being renamed over or deleted here.
  (void)path;
  *cleared = false;
  return Error();
}

Error SetReadOnly(const std::string& path) {
  (void)path;
  return Error();
}

// rmdir refuses a folder that still has entries, so contents are never deleted through this call.
Error RemoveEmptyDir(const std::string& path) {
  if (Error e = CheckPath(path)) return e;
  if (rmdir(path.c_str()) != 0) return OsError("rmdir", path, errno);
  return Error();
}

// rename swaps an existing target in one step, so readers see the old file or the new one. Both
// paths must be on the same filesystem.
Error ReplaceFile(const std::string& from, const std::string& to) {
  if (Error e = CheckPath(from)) return e;
  if (Error e = CheckPath(to)) return e;
  if (rename(from.c_str(), to.c_str()) != 0) return OsError("rename", from + " " + to, errno);
  return Error();
}

Error ListDir(const std::string& dir, std::vector<DirEntry>* out) {
  out->clear();
  DIR* d = opendir(dir.c_str());
  if (!d) return OsError("open", dir, errno);
  while (dirent* ent = readdir(d)) {
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = ent->d_type == DT_DIR;
    // Some filesystems do not report entry types. Looking at the entry without following links
    // gives the same answer as d_type would: a link to a folder is not a folder.
    if (ent->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = fstatat(dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    out->push_back(DirEntry{std::move(name), isDir});
  }
  closedir(d);
  return Error();
}

namespace internal {

uint64_t currentProcessId() { return static_cast<uint64_t>(getpid()); }

// A writer killed between creating its temporary file and the rename leaves
// that file behind; its name carries the writer's process id, so one whose
// writer is gone can be told from one still being written.
void removeStaleTemps(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // The slash stays with the folder part, so "/x" is searched in "/" and not in an empty path.
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* ent = readdir(d)) {
    uint64_t pid = AtomicTempOwner(base, ent->d_name);
    if (pid == 0 || pid == static_cast<uint64_t>(getpid())) continue;
    // Signal 0 only tests whether the process exists. Only ESRCH proves it gone; EPERM means it
    // runs under another user, so its file stays. The range check comes first because a larger
    // number would not survive the cast to pid_t; such an owner is taken as gone.
    if (pid <= INT_MAX && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
    unlinkat(dirfd(d), ent->d_name, 0);
  }
  closedir(d);
}

}  // namespace internal

// Has no destructor that closes fd, so File must call Close before it drops or replaces an Impl.
struct File::Impl {
  int fd = -1;
  std::string path;
};

File::File() = default;
// An error from this close is lost; callers that need it must call Close themselves.
File::~File() { Close(); }
File::File(File&&) noexcept = default;
// Closes the current file first, since replacing impl_ alone would leak its descriptor.
File& File::operator=(File&& o) noexcept {
  Close();
  impl_ = std::move(o.impl_);
  return *this;
}

bool File::is_open() const { return impl_ && impl_->fd >= 0; }

Error File::OpenRead(const std::string& path, File* out) {
  if (Error e = CheckPath(path)) return e;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OsError("open", path, errno);
  // The file already in out is closed only after the new open succeeded, so a failed call leaves
  // out untouched.
  out->Close();
  out->impl_ = std::make_unique<Impl>(Impl{fd, path});
  return Error();
}

Error File::Create(const std::string& path, File* out) {
  if (Error e = CheckPath(path)) return e;
  // Empties an existing file at once. O_CLOEXEC keeps the descriptor out of programs started by
  // exec.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return OsError("open", path, errno);
  out->Close();
  out->impl_ = std::make_unique<Impl>(Impl{fd, path});
  return Error();
}

Error File::OpenReadWrite(const std::string& path, File* out) {
  // Without O_CREAT or O_TRUNC the file must exist and keeps its content.
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return OsError("open", path, errno);
  out->Close();
  out->impl_ = std::make_unique<Impl>(Impl{fd, path});
  return Error();
}

// May deliver fewer than n bytes. For a nonzero n, success with *got at 0 means the end of the
// file. A call interrupted by a signal is repeated.
Error File::Read(void* buf, size_t n, size_t* got) {
  *got = 0;
  if (!is_open()) return Error::New("read: file is closed");
  for (;;) {
    ssize_t r = read(impl_->fd, buf, n);
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      return Error();
    }
    if (errno != EINTR) return OsError("read", impl_->path, errno);
  }
}

// pread leaves the file position alone, so this can be mixed with Read and Write.
Error File::ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) {
  *got = 0;
  if (!is_open()) return Error::New("read: file is closed");
  for (;;) {
    ssize_t r = pread(impl_->fd, buf, n, static_cast<off_t>(offset));
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      return Error();
    }
    if (errno != EINTR) return OsError("read", impl_->path, errno);
  }
}

Error File::Write(std::string_view data) {
  if (!is_open()) return Error::New("write: file is closed");
  while (!data.empty()) {
    ssize_t r = write(impl_->fd, data.data(), data.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      return OsError("write", impl_->path, errno);
    }
    // write may accept only part of the data, so the loop goes on with the rest. After an error,
    // the parts already written stay in the file.
    data.remove_prefix(static_cast<size_t>(r));
  }
  return Error();
}

Error File::Truncate(uint64_t size) {
  if (!is_open()) return Error::New("truncate: file is closed");
  if (ftruncate(impl_->fd, static_cast<off_t>(size)) != 0) return OsError("truncate", impl_->path, errno);
  // ftruncate does not move the position. After cutting a file from 100 bytes to 10, a write at
  // the old position 100 would leave a gap of zeros.
  if (lseek(impl_->fd, static_cast<off_t>(size), SEEK_SET) < 0) return OsError("seek", impl_->path, errno);
  return Error();
}

Error File::Sync() {
  if (!is_open()) return Error::New("sync: file is closed");
  if (fsync(impl_->fd) != 0) return OsError("sync", impl_->path, errno);
  return Error();
}

// Device and inode together name the file itself, so two paths to one file give equal ids.
Error File::Identity(FileID* id) const {
  if (!is_open()) return Error::New("stat: file is closed");
  struct stat st;
  if (fstat(impl_->fd, &st) != 0) return OsError("stat", impl_->path, errno);
  *id = FileID{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return Error();
}

std::vector<FileID> StandardOutputFiles() {
  std::vector<FileID> ids;
  for (int fd : {1, 2}) {
    struct stat st;
    // Terminals and pipes are skipped. If both outputs go to one file, its id is listed twice.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      ids.push_back(FileID{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
    }
  }
  return ids;
}

Error File::Size(uint64_t* size) const {
  if (!is_open()) return Error::New("stat: file is closed");
  struct stat st;
  if (fstat(impl_->fd, &st) != 0) return OsError("stat", impl_->path, errno);
  *size = static_cast<uint64_t>(st.st_size);
  return Error();
}

Error File::Close() {
  if (!is_open()) return Error();
  int fd = impl_->fd;
  // Marked closed before the call, so a failed close is not tried again; by then the number may
  // belong to another open file. A second Close does nothing and succeeds.
  impl_->fd = -1;
  if (close(fd) != 0) return OsError("close", impl_->path, errno);
  return Error();
}

}  // namespace support
