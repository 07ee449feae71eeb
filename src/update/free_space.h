// Whether an update run fits on the client folder's volume, decided before
// its first download: a run that cannot finish stops with one line instead
// of filling the disk, whatever a site lists.
#ifndef UPDATE_FREE_SPACE_H_
#define UPDATE_FREE_SPACE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "support/error.h"

namespace update {

// One file the run is about to fetch: its listed size and where its partial
// file lies.
struct plannedWrite {
  int64_t size = 0;
  std::string part;
  bool partAbsent = false;  // the run knows there is no partial file yet
};

// The bytes the run adds to the volume: every file is written whole into its
// partial file, less what that partial file already holds (a later try goes
// on with it, or removes it before it starts afresh). The old files stay
// until their new versions replace them.
uint64_t bytesToWrite(const std::vector<plannedWrite>& files);

// Fails with "not enough free space on DIR: ..." when `need` bytes do not
// fit on the volume of `dir`. A volume whose free space cannot be read is
// not held against the run. VORN_UPDATE_FREE_BYTES makes the volume look
// fuller for tests of the finished program; it never adds space.
support::Error checkFreeSpace(const std::string& dir, uint64_t need);

// `n` bytes in MB of 10^6 bytes as the progress line shows them ("0.2 MB",
// "9.9 MB", "815 MB"); `up` rounds up, otherwise the figure is cut.
std::string formatBytes(uint64_t n, bool up);

}  // namespace update

#endif  // UPDATE_FREE_SPACE_H_
