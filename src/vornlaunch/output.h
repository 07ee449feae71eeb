// Results and progress go to standard output, warnings and errors to standard
// error; each write is flushed at once so a caller's pipe sees it in order.
#ifndef VORNLAUNCH_OUTPUT_H_
#define VORNLAUNCH_OUTPUT_H_

#include <string_view>

namespace vornlaunch {

// Each line also goes to the log.
void printOut(std::string_view text);
void printErr(std::string_view text);
// Standard error alone, not the log: for text that is no event of the run
// (the help text) or must not reach the log.
void printErrOnly(std::string_view text);
// One progress text of an update, on standard output and not in the log,
// which takes an update's phases (see eventlog.h), not each of its figures.
void printProgress(std::string_view text);
// The same on a terminal: the line redraws the last one in place, until
// anything else is printed.
void printProgressInPlace(std::string_view text);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_OUTPUT_H_
