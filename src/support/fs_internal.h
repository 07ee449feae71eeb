// The platform pieces the portable file code builds on (fs.cc).
#ifndef SUPPORT_FS_INTERNAL_H_
#define SUPPORT_FS_INTERNAL_H_

#include <cstdint>
#include <string>

namespace support::internal {

uint64_t currentProcessId();
// Deletes temporary files of WriteFileAtomic for `path` whose writer process is gone.
void removeStaleTemps(const std::string& path);

}  // namespace support::internal

#endif  // SUPPORT_FS_INTERNAL_H_
