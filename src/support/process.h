// Starting a program that outlives us: the game client is started and let go,
// never waited for, watched or stopped.
#ifndef SUPPORT_PROCESS_H_
#define SUPPORT_PROCESS_H_

#include <cstdint>
#include <string>

#include "support/error.h"

namespace support {

// Our hold on a started process. Dropping it releases it the same way.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  uint64_t id() const { return id_; }
  // Gives up the handles on the process without waiting for it; it keeps running.
  Error Release();

 private:
  friend Error StartProcess(const std::string& path, const std::string& dir, ChildProcess* child);
  uint64_t id_ = 0;
  [[maybe_unused]] uintptr_t process_ = 0;  // Windows: process and thread handles; unused elsewhere
  [[maybe_unused]] uintptr_t thread_ = 0;
};

// Starts the program at `path` with no arguments (its command line is its own
// path only), `dir` as its working directory, this process's environment, and
// none of our handles: its standard streams lead nowhere. Any file is started
// as a program, whatever its name ends in.
Error StartProcess(const std::string& path, const std::string& dir, ChildProcess* child);

// Ends this process at once with `code` after flushing standard output: no
// static destructors and no exit handlers run, so threads still working can
// never meet a destroyed global.
[[noreturn]] void ExitNow(int code);

}  // namespace support

#endif  // SUPPORT_PROCESS_H_
