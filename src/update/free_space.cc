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
    if (!support::File::OpenRead(f.part, &part) && part.Size(&held)) held = 0;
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
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  if (n < 1024) return support::Sprintf("%d bytes", n);
  int u = 0;
  uint64_t unit = 1024;
  while (u < 3 && n / unit >= 1024) {
    unit *= 1024;
    ++u;
  }
  uint64_t whole = n / unit, rest = n % unit;
  // rest < 2^50, so ten times it still fits.
  uint64_t tenths = rest * 10 / unit;
  if (up && tenths * unit < rest * 10) ++tenths;
  if (tenths == 10) {
    ++whole;
    tenths = 0;
  }
  // Rounded up to the next unit: "1.0 GB", never "1024.0 MB".
  if (whole == 1024 && u < 3) {
    whole = 1;
    ++u;
  }
  return support::Sprintf("%d.%d %s", whole, tenths, kUnits[u]);
}

}  // namespace update
