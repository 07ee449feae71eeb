#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "runlog/runlog.h"
#include "support/fs.h"

namespace runlog {

namespace {

// The byte every writer locks: far past any log, so readers are never blocked.
constexpr off_t kLockAt = off_t{1} << 40;
// A writer that keeps finding the log renamed under it gives up the line.
constexpr int kTries = 64;

support::Error osError(const char* op, const std::string& path, int err) {
  return support::Error::New(std::string(op) + " " + path + ": " + strerror(err));
}

struct fdCloser {
  int fd;
  ~fdCloser() { close(fd); }
};

}  // namespace

support::Error appendLine(const std::string& path, std::string_view line, uint64_t limit) {
  for (int i = 0; i < kTries; ++i) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return osError("open", path, errno);
    fdCloser closer{fd};
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLockAt;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_SETLKW, &fl) != 0) return osError("lock", path, errno);
    struct stat held;
    if (fstat(fd, &held) != 0) return osError("stat", path, errno);
    // Another launcher moved the log aside while this one waited: its new
    // file takes the line.
    support::FileID named;
    if (support::FileIdentity(path, &named) || named.volume != static_cast<uint64_t>(held.st_dev) ||
        named.index != static_cast<uint64_t>(held.st_ino)) {
      continue;
    }
    uint64_t size = static_cast<uint64_t>(held.st_size);
    if (size > 0 && size + line.size() > limit && std::rename(path.c_str(), (path + kOldSuffix).c_str()) == 0) {
      continue;
    }
    // O_APPEND puts the whole line at the end in one step, lock or no lock.
    ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0) return osError("write", path, errno);
    if (static_cast<size_t>(n) != line.size()) return osError("write", path, ENOSPC);
    return support::Error();
  }
  return support::Error::New("write " + path + ": the log kept moving");
}

std::string localStamp() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
  return buf;
}

uint64_t processID() { return static_cast<uint64_t>(getpid()); }

}  // namespace runlog
