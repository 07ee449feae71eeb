// Results and progress go to standard output, warnings and errors to standard
// error; each write is flushed at once so a caller's pipe sees it in order.
#ifndef VORNLAUNCH_OUTPUT_H_
#define VORNLAUNCH_OUTPUT_H_

#include <string_view>

namespace vornlaunch {

void printOut(std::string_view text);
void printErr(std::string_view text);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_OUTPUT_H_
