/*
 * Tests whether a file may be replaced by opening it for writing and closing it at once.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "defaultset/handoff.h"
#include "support/format.h"
#include "support/fs.h"

namespace defaultset {

support::Error checkReplaceable(const std::string& path) {
  if (support::Error e = support::CheckPath(path)) return e;
  // Without O_CREAT or O_TRUNC the probe neither creates nor empties the file; O_NONBLOCK keeps it
  // from waiting on a FIFO.
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    close(fd);
    return support::Error();
  }
  if (errno == ENOENT) return support::Error();
  return support::Errorf("open %s: %s", path, strerror(errno));
}

}  // namespace defaultset
