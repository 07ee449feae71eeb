// Locks that the system drops when their process ends, however it ends: one
// byte of a lock file, taken without waiting. Each byte is a lock of its own;
// a holder is one open of the file, so another process (or another FileLock
// in this one) finds the byte taken until the holder lets go or dies. The
// locked bytes lie far past the file's end, so its first bytes stay free for
// a note any process may read.
#ifndef SUPPORT_FILELOCK_H_
#define SUPPORT_FILELOCK_H_

#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"

namespace support {

class FileLock {
 public:
  FileLock();
  ~FileLock();
  FileLock(FileLock&&) noexcept;
  FileLock& operator=(FileLock&&) noexcept;

  // Takes byte `slot` (0 to 15) of the lock file at `path`, creating the file
  // when it is missing. Another holder is no error: *taken is then true and
  // nothing is held. The hold never passes to a started program.
  static Error TryLock(const std::string& path, int slot, FileLock* out, bool* taken);

  bool held() const;
  // Replaces the note at the file's start with `text`.
  Error WriteNote(std::string_view text);
  // Lets go; the file stays for the next holder.
  void Release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace support

#endif  // SUPPORT_FILELOCK_H_
