// The launcher's log beside its settings file: one line per event, stamped
// with the local time and the process id, for a player to send the operator
// when something went wrong where nobody watched. Several launchers may write
// one log at once; each line arrives whole. The log never holds more than
// about kLimit bytes and one earlier file (".1").
#ifndef RUNLOG_RUNLOG_H_
#define RUNLOG_RUNLOG_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.h"

namespace runlog {

inline constexpr const char kFileName[] = "revevuveduvo.log";
// The earlier file a full log becomes.
inline constexpr const char kOldSuffix[] = ".1";
inline constexpr uint64_t kLimit = uint64_t{1} << 20;

// Sends every later Write of this process to the log in `folder`. Nothing is
// written before, and a log that cannot be written costs the run nothing.
void Open(const std::string& folder);
// Stops writing (tests).
void Close();

// One event. Line ends and control characters inside `text` are escaped, so
// a line of the log is always one event.
void Write(std::string_view text);

// Appends `line` (its line end included) to the file at `path` in one write,
// under a lock of the file that every writer takes: a file that would pass
// `limit` bytes first becomes `path` + ".1" (replacing the one there).
support::Error appendLine(const std::string& path, std::string_view line, uint64_t limit);

// The local time now, "2006-01-02 15:04:05.000".
std::string localStamp();
// The running process's id.
uint64_t processID();

}  // namespace runlog

#endif  // RUNLOG_RUNLOG_H_
