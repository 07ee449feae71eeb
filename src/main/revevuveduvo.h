#ifndef MAIN_REVEVUVEDUVO_H_
#define MAIN_REVEVUVEDUVO_H_

#include <string>
#include <vector>

// The launcher's main with its arguments (program name excluded) in UTF-8.
int launcherMain(const std::vector<std::string>& args);

#endif  // MAIN_REVEVUVEDUVO_H_
