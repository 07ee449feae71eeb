// Attaching to the console of the shell that started the program. The Windows
// build is a GUI-subsystem program with no console of its own; elsewhere this
// does nothing.
#ifndef VORNLAUNCH_CONSOLE_H_
#define VORNLAUNCH_CONSOLE_H_

namespace vornlaunch {

void attachParentConsole();

// Whether standard output is a terminal (a console on Windows) that can
// redraw a line, not a file or a pipe.
bool stdoutIsTerminal();

}  // namespace vornlaunch

#endif  // VORNLAUNCH_CONSOLE_H_
