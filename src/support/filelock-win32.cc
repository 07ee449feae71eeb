#include "support/filelock.h"
#include "support/fs.h"
#include "support/win32.h"

namespace support {
namespace {

// Where the slots start: far past any note (LockFileEx locks are mandatory,
// so the note must lie outside every slot to stay readable).
constexpr ULONGLONG kSlotBase = ULONGLONG{1} << 40;

}  // namespace

struct FileLock::Impl {
  HANDLE h = INVALID_HANDLE_VALUE;
  std::string path;
  ULONGLONG offset = 0;
  bool locked = false;

  OVERLAPPED at() const {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
  }
  ~Impl() {
    if (h == INVALID_HANDLE_VALUE) return;
    // Closing would release it too, but only "when the system gets to it".
    if (locked) {
      OVERLAPPED o = at();
      UnlockFileEx(h, 0, 1, 0, &o);
    }
    CloseHandle(h);
  }
};

FileLock::FileLock() = default;
FileLock::~FileLock() = default;
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;

Error FileLock::TryLock(const std::string& path, int slot, FileLock* out, bool* taken) {
  *taken = false;
  out->Release();
  if (slot < 0 || slot > 15) return Error::New("lock " + path + ": no such slot");
  if (Error e = CheckPath(path)) return e;
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  // Not inheritable, so the started game never holds the folder; no delete
  // sharing, so nobody replaces the file under a holder and starts a second line.
  impl->h = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (impl->h == INVALID_HANDLE_VALUE) return Win32Error("open", path, GetLastError());
  impl->offset = kSlotBase + static_cast<ULONGLONG>(slot);
  OVERLAPPED at = impl->at();
  if (!LockFileEx(impl->h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
      *taken = true;
      return Error();
    }
    return Win32Error("lock", path, code);
  }
  impl->locked = true;
  out->impl_ = std::move(impl);
  return Error();
}

bool FileLock::held() const { return impl_ != nullptr; }

Error FileLock::WriteNote(std::string_view text) {
  if (!impl_) return Error::New("lock: not held");
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(impl_->h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(impl_->h))
    return Win32Error("truncate", impl_->path, GetLastError());
  DWORD wrote = 0;
  if (!WriteFile(impl_->h, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) || wrote != text.size())
    return Win32Error("write", impl_->path, GetLastError());
  return Error();
}

void FileLock::Release() { impl_.reset(); }

}  // namespace support
