#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "support/filelock.h"

namespace support {
namespace {

// Where the slots start: far past any note.
constexpr off_t kSlotBase = off_t{1} << 40;

Error osError(const char* op, const std::string& path, int err) {
  return Error::New(std::string(op) + " " + path + ": " + strerror(err));
}

}  // namespace

struct FileLock::Impl {
  int fd = -1;
  std::string path;
  ~Impl() {
    if (fd >= 0) close(fd);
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
  if (path.find('\0') != std::string::npos) return Error::New("lock: path with a NUL byte");
  // Close-on-exec: the game client this launcher starts must not hold the folder.
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (impl->fd < 0) return osError("open", path, errno);
  // An open file description's lock (not the process's): it ends with the
  // last descriptor, at the latest when the process ends, and two holders in
  // one process exclude each other as two processes do.
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kSlotBase + slot;
  fl.l_len = 1;
  if (fcntl(impl->fd, F_OFD_SETLK, &fl) != 0) {
    int err = errno;
    if (err == EAGAIN || err == EACCES) {
      *taken = true;
      return Error();
    }
    return osError("lock", path, err);
  }
  out->impl_ = std::move(impl);
  return Error();
}

bool FileLock::held() const { return impl_ != nullptr; }

Error FileLock::WriteNote(std::string_view text) {
  if (!impl_) return Error::New("lock: not held");
  if (ftruncate(impl_->fd, 0) != 0) return osError("truncate", impl_->path, errno);
  if (pwrite(impl_->fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    return osError("write", impl_->path, errno);
  return Error();
}

void FileLock::Release() { impl_.reset(); }

}  // namespace support
