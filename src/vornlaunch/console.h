// Attaching to the console of the shell that started the program. The Windows
// build is a GUI-subsystem program with no console of its own; elsewhere this
// does nothing.
#ifndef VORNLAUNCH_CONSOLE_H_
#define VORNLAUNCH_CONSOLE_H_

namespace vornlaunch {

void attachParentConsole();

}  // namespace vornlaunch

#endif  // VORNLAUNCH_CONSOLE_H_
