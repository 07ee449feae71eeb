/*
 * Adds up the bytes a run still has to write, compares them with the volume's free space and words
 * the refusal in MB. The need is rounded up and the free figure cut, so the message never makes
 * the shortage look smaller.
 */
#include "update/free_space.h"

#include <algorithm>
#include <cstdlib>

#include "support/format.h"
#include "support/fs.h"
#include "support/strings.h"

namespace update {

uint64_t bytesToWrite(const std::vector<plannedWrite>& files) {
  uint64_t need = 0;
  for (const plannedWrite& f : files) {
    auto size = static_cast<uint64_t>(std::max<int64_t>(f.size, 0));
    uint64_t held = 0;
    support::File part;
    if (!f.partAbsent && !support::File::OpenRead(f.part, &part) && part.Size(&held)) held = 0;
    // The cap keeps the unsigned subtraction from wrapping: a 5000-byte partial file for a
    // 100-byte entry adds 0.
    need += size - std::min(size, held);
  }
  return need;
}

support::Error checkFreeSpace(const std::string& dir, uint64_t need) {
  uint64_t free = 0;
  if (support::FreeSpace(dir, &free)) return support::Error();
  if (const char* cap = std::getenv("VORN_UPDATE_FREE_BYTES")) {
    if (auto v = support::ParseUint64(cap)) free = std::min(free, *v);
  }
  if (need <= free) return support::Error();
  return support::Errorf("not enough free space on %s: the update needs %s, %s is free", dir, formatBytes(need, true),
                         formatBytes(free, false));
}

std::string formatBytes(uint64_t n, bool up) {
  // As the progress line counts (Megabytes): one decimal below 10 MB.
  constexpr uint64_t kTenth = 100000, kMB = 1000000;
  uint64_t tenths = n / kTenth + (up && n % kTenth != 0 ? 1 : 0);
  // Tested after rounding: 9900001 rounded up gives 100 tenths and so prints as "10 MB", not "10.0
  // MB".
  if (tenths < 100) return support::Sprintf("%d.%d MB", tenths / 10, tenths % 10);
  return support::Sprintf("%d MB", n / kMB + (up && n % kMB != 0 ? 1 : 0));
}

}  // namespace update
