// The platform pieces the portable file code builds on (fs.cc).
#ifndef SUPPORT_FS_INTERNAL_H_
#define SUPPORT_FS_INTERNAL_H_

#include <cstdint>
#include <string>

namespace support::internal {

uint64_t currentProcessId();
// What opening a process (Windows) told: it exists and runs or has ended, or
// the system refused with `error`.
struct processQuery {
  bool opened = false;
  bool running = false;
  unsigned long error = 0;
};
processQuery queryProcess(uint64_t pid);
// True only when the answer proves the process is gone.
bool writerGone(const processQuery& q);

// Deletes temporary files of WriteFileAtomic for `path` whose writer process is gone.
void removeStaleTemps(const std::string& path);

}  // namespace support::internal

#endif  // SUPPORT_FS_INTERNAL_H_
