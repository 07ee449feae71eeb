/*
 * Carries out the file and folder helpers with Win32 calls: UTF-8 paths are widened on the way in,
 * names narrowed on the way out, and a failed call normally returns a Win32Error. File holds a
 * HANDLE in its Impl: the open functions fill it, reads and writes test is_open first, and Close
 * resets it. The internal functions serve WriteFileAtomic, which first deletes the temporary files
 * of dead writers and finishes with ReplaceFile.
 */
#include <string>

#include "support/fs.h"
#include "support/fs_internal.h"
#include "support/win32.h"

namespace support {

const char kPathSeparator = '\\';
const bool kPathsIgnoreCase = true;
const Error ErrNotExist = Error::New("file does not exist");

bool IsAbsPath(std::string_view p) { return IsWindowsAbsPath(p); }

namespace {

// `path` with its 8.3 short names spelled out, or `path` when that fails.
std::wstring spelledOut(const std::wstring& path) {
  // The "\\?\" prefix comes off a drive path, so "\\?\C:\a" is looked up as "C:\a". A "\\?\UNC\"
  // path keeps it, since cutting four characters would leave the relative path "UNC\server\share".
  std::wstring plain = path.rfind(L"\\\\?\\", 0) == 0 && path.rfind(L"\\\\?\\UNC\\", 0) != 0 ? path.substr(4) : path;
  DWORD n = GetLongPathNameW(plain.c_str(), nullptr, 0);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetLongPathNameW(plain.c_str(), full.data(), n);
  // The first call's count includes the closing NUL, this one's does not; a count not below the
  // buffer size means the path grew in between.
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return full;
}

}  // namespace

Error ExecutablePath(std::string* path) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      path->clear();
      return Win32Error("GetModuleFileName", "", GetLastError());
    }
    // A path that does not fit is cut short and the count equals the buffer size, so only a
    // smaller count proves it whole; otherwise the buffer doubles, 260 to 520 to 1040.
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // Started by its short name (the console companion starts us so from a
  // deep folder), we still name our folder as the player does.
  if (buf.find(L'~') != std::wstring::npos) buf = spelledOut(buf);
  *path = Narrow(buf);
  return Error();
}

Error MakeDirs(const std::string& path) {
  if (Error e = CheckPath(path)) return e;
  std::string p = CleanPath(path);
  DWORD attr = GetFileAttributesW(WidePath(p).c_str());
  if (attr != INVALID_FILE_ATTRIBUTES) {
    if (attr & FILE_ATTRIBUTE_DIRECTORY) return Error();
    return Error::New("mkdir " + p + ": not a directory");
  }
  std::string parent = DirName(p);
  // With only "C:\a" present, "C:\a\b\c" recurses to "C:\a\b" and then "C:\a", which returns
  // above; b and c are made on the way back. The parent must be shorter, so the recursion ends at
  // a root.
  if (parent != p && parent.size() < p.size()) {
    if (Error e = MakeDirs(parent)) return e;
  }
  if (!CreateDirectoryW(WidePath(p).c_str(), nullptr)) {
    DWORD code = GetLastError();
    // Another process may have made the folder since the attributes were read, which is as good as
    // making it here.
    if (code != ERROR_ALREADY_EXISTS) return Win32Error("mkdir", p, code);
  }
  return Error();
}

Error StatPath(const std::string& path) {
  if (Error e = CheckPath(path)) return e;
  if (GetFileAttributesW(WidePath(path).c_str()) == INVALID_FILE_ATTRIBUTES)
    return Win32Error("stat", path, GetLastError());
  return Error();
}

Error FreeSpace(const std::string& dir, uint64_t* bytes) {
  *bytes = 0;
  if (Error e = CheckPath(dir)) return e;
  // What this user may write: quotas included, unlike the volume's own total.
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(Widen(dir).c_str(), &available, nullptr, nullptr))
    return Win32Error("free space of", dir, GetLastError());
  *bytes = available.QuadPart;
  return Error();
}

Error RemoveFile(const std::string& path) {
  if (Error e = CheckPath(path)) return e;
  if (!DeleteFileW(WidePath(path).c_str())) return Win32Error("remove", path, GetLastError());
  return Error();
}

Error ClearReadOnly(const std::string& path, bool* cleared) {
  *cleared = false;
  if (Error e = CheckPath(path)) return e;
  std::wstring w = WidePath(path);
  DWORD attr = GetFileAttributesW(w.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return Win32Error("stat", path, GetLastError());
  if (!(attr & FILE_ATTRIBUTE_READONLY)) return Error();
  DWORD rest = attr & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (!SetFileAttributesW(w.c_str(), rest ? rest : FILE_ATTRIBUTE_NORMAL))
    return Win32Error("attrib", path, GetLastError());
  *cleared = true;
  return Error();
}

Error SetReadOnly(const std::string& path) {
  if (Error e = CheckPath(path)) return e;
  std::wstring w = WidePath(path);
  DWORD attr = GetFileAttributesW(w.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return Win32Error("stat", path, GetLastError());
  if (attr & FILE_ATTRIBUTE_READONLY) return Error();
  // FILE_ATTRIBUTE_NORMAL is valid only alone.
  attr = (attr & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL)) | FILE_ATTRIBUTE_READONLY;
  if (!SetFileAttributesW(w.c_str(), attr)) return Win32Error("attrib", path, GetLastError());
  return Error();
}

Error RemoveEmptyDir(const std::string& path) {
  if (Error e = CheckPath(path)) return e;
  if (!RemoveDirectoryW(WidePath(path).c_str())) return Win32Error("rmdir", path, GetLastError());
  return Error();
}

Error ReplaceFile(const std::string& from, const std::string& to) {
  if (Error e = CheckPath(from)) return e;
  if (Error e = CheckPath(to)) return e;
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of becoming a copy that
  // could stop half way. MOVEFILE_WRITE_THROUGH holds the return back until the move has reached
  // the disk.
  if (!MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Win32Error("rename", from + " " + to, GetLastError());
  return Error();
}

Error ListDir(const std::string& dir, std::vector<DirEntry>* out) {
  out->clear();
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileExW(WidePath(JoinPath(dir, "*")).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                              nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return Win32Error("open", dir, GetLastError());
  do {
    std::string name = Narrow(found.cFileName);
    if (name == "." || name == "..") continue;
    // A link or junction is never followed: it may lead out of the folder.
    bool isDir =
        (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    out->push_back(DirEntry{std::move(name), isDir});
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return Error();
}

namespace internal {

uint64_t currentProcessId() { return GetCurrentProcessId(); }

processQuery queryProcess(uint64_t pid) {
  processQuery q;
  // A cast would cut a larger id to 32 bits and ask about another process: 4294967297 would become
  // 1. The error set here is the one writerGone takes as proof.
  if (pid > MAXDWORD) {
    q.error = ERROR_INVALID_PARAMETER;
    return q;
  }
  HANDLE proc = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!proc) {
    q.error = GetLastError();
    return q;
  }
  DWORD code = 0;
  q.opened = true;
  // Opening alone does not prove that a process runs: an ended one can still be opened while some
  // handle to it remains, and then its exit code is no longer STILL_ACTIVE.
  q.running = GetExitCodeProcess(proc, &code) && code == STILL_ACTIVE;
  CloseHandle(proc);
  return q;
}

// Only "no such process" proves a writer gone: OpenProcess refuses a live
// process of another user (two accounts sharing one client folder) with
// "access denied", and its file is between close and rename with nothing
// holding it open.
bool writerGone(const processQuery& q) { return q.opened ? !q.running : q.error == ERROR_INVALID_PARAMETER; }

// A writer killed between creating its temporary file and the rename leaves
// that file behind; its name carries the writer's process id, so one whose
// writer is gone can be told from one still being written (which, open
// without delete sharing, would refuse the delete anyway).
void removeStaleTemps(const std::string& path) {
  // The search returns bare names, so the folder is kept with its separator for the delete below:
  // "C:\x\a.ini" splits into "C:\x\" and "a.ini".
  size_t slash = path.find_last_of("\\/");
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  WIN32_FIND_DATAW found;
  HANDLE h =
      FindFirstFileExW(WidePath(path + ".*-*.tmp").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::string name = Narrow(found.cFileName);
    // The search pattern is wider than the real form: "a.ini.my-notes.tmp" matches it, but yields
    // 0 here and is kept. Our own id is passed over too, as another thread may still be writing
    // that file.
    uint64_t pid = AtomicTempOwner(base, name);
    if (pid == 0 || pid == GetCurrentProcessId()) continue;
    if (!writerGone(queryProcess(pid))) continue;
    DeleteFileW(WidePath(dir + name).c_str());
  } while (FindNextFileW(h, &found));
  FindClose(h);
}

}  // namespace internal

struct File::Impl {
  HANDLE h = INVALID_HANDLE_VALUE;
  std::string path;
};

File::File() = default;
File::~File() { Close(); }
File::File(File&&) noexcept = default;
File& File::operator=(File&& o) noexcept {
  // A HANDLE does not close itself: replacing impl_ without this would leave the old file open
  // until the process ends.
  Close();
  impl_ = std::move(o.impl_);
  return *this;
}

bool File::is_open() const { return impl_ && impl_->h != INVALID_HANDLE_VALUE; }

Error File::OpenRead(const std::string& path, File* out) {
  if (Error e = CheckPath(path)) return e;
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Win32Error("open", path, GetLastError());
  // *out gives up its former file only once the new one is open; after a failed open it is
  // unchanged.
  out->Close();
  out->impl_ = std::make_unique<Impl>(Impl{h, path});
  return Error();
}

Error File::Create(const std::string& path, File* out) {
  if (Error e = CheckPath(path)) return e;
  // Others may read but not write, delete or rename the file while it is open, so WriteFileAtomic
  // closes it before its rename. CREATE_ALWAYS empties an existing file.
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Win32Error("open", path, GetLastError());
  out->Close();
  out->impl_ = std::make_unique<Impl>(Impl{h, path});
  return Error();
}

Error File::OpenReadWrite(const std::string& path, File* out) {
  // The position starts at 0, so a Write without a Read before it overwrites the file's first
  // bytes.
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Win32Error("open", path, GetLastError());
  out->Close();
  out->impl_ = std::make_unique<Impl>(Impl{h, path});
  return Error();
}

Error File::Read(void* buf, size_t n, size_t* got) {
  *got = 0;
  if (!is_open()) return Error::New("read: file is closed");
  // ReadFile takes a 32-bit count, and a plain cast would turn 4 GiB into 0. One call therefore
  // reads at most 1 GiB, and the caller loops for the rest.
  DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  DWORD r = 0;
  if (!::ReadFile(impl_->h, buf, want, &r, nullptr)) return Win32Error("read", impl_->path, GetLastError());
  *got = r;
  return Error();
}

Error File::ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) {
  *got = 0;
  if (!is_open()) return Error::New("read: file is closed");
  DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD r = 0;
  if (!::ReadFile(impl_->h, buf, want, &r, &at)) {
    DWORD err = GetLastError();
    // With an explicit offset, reading at or past the end fails with this code, where a plain read
    // succeeds with 0 bytes; *got is still 0.
    if (err == ERROR_HANDLE_EOF) return Error();
    return Win32Error("read", impl_->path, err);
  }
  *got = r;
  return Error();
}

Error File::Write(std::string_view data) {
  if (!is_open()) return Error::New("write: file is closed");
  // Each pass writes at most 1 GiB and drops what was taken, so 2.5 GiB needs at least three.
  // Empty data makes no call.
  while (!data.empty()) {
    DWORD want = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD w = 0;
    if (!WriteFile(impl_->h, data.data(), want, &w, nullptr)) return Win32Error("write", impl_->path, GetLastError());
    data.remove_prefix(w);
  }
  return Error();
}

Error File::Truncate(uint64_t size) {
  if (!is_open()) return Error::New("truncate: file is closed");
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  // SetEndOfFile cuts at the current position, so the pointer moves first; it then stays there for
  // the next write.
  if (!SetFilePointerEx(impl_->h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(impl_->h)) {
    return Win32Error("truncate", impl_->path, GetLastError());
  }
  return Error();
}

Error File::Sync() {
  if (!is_open()) return Error::New("sync: file is closed");
  if (!FlushFileBuffers(impl_->h)) return Win32Error("sync", impl_->path, GetLastError());
  return Error();
}

Error File::Identity(FileID* id) const {
  if (!is_open()) return Error::New("stat: file is closed");
  BY_HANDLE_FILE_INFORMATION info;
  // The index is unique only within a volume, so the serial number goes with it. Its halves are
  // joined: high 2 and low 5 give 0x200000005.
  if (!GetFileInformationByHandle(impl_->h, &info)) return Win32Error("stat", impl_->path, GetLastError());
  *id = FileID{info.dwVolumeSerialNumber, static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
  return Error();
}

std::vector<FileID> StandardOutputFiles() {
  std::vector<FileID> ids;
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    BY_HANDLE_FILE_INFORMATION info;
    // The type test leaves out consoles and pipes. When both streams go to one file, its id is
    // listed twice.
    if (h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK &&
        GetFileInformationByHandle(h, &info)) {
      ids.push_back(
          FileID{info.dwVolumeSerialNumber, static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow});
    }
  }
  return ids;
}

Error File::Size(uint64_t* size) const {
  if (!is_open()) return Error::New("stat: file is closed");
  LARGE_INTEGER n;
  if (!GetFileSizeEx(impl_->h, &n)) return Win32Error("stat", impl_->path, GetLastError());
  *size = static_cast<uint64_t>(n.QuadPart);
  return Error();
}

Error File::Close() {
  if (!is_open()) return Error();
  HANDLE h = impl_->h;
  // The handle is cleared before the close, so even a failed close is not tried again on a value
  // the system may have given to another file.
  impl_->h = INVALID_HANDLE_VALUE;
  if (!CloseHandle(h)) return Win32Error("close", impl_->path, GetLastError());
  return Error();
}

}  // namespace support
