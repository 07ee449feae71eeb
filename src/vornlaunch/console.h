// Attaching to the console of the shell that started the program. The Windows
// build is a GUI-subsystem program with no console of its own; elsewhere this
// does nothing.
#ifndef VORNLAUNCH_CONSOLE_H_
#define VORNLAUNCH_CONSOLE_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace vornlaunch {

void attachParentConsole();

// Writes `text` (UTF-8) to `stream` as UTF-16 when the stream is a console,
// whose code page would garble anything beyond ASCII; false when it is not
// one (a file, a pipe, any stream elsewhere) and nothing was written.
bool writeConsole(FILE* stream, std::string_view text);
// Reads a line from standard input when it is a console, without showing
// what is typed, as UTF-8 without its line end; false when standard input
// is not a console (nothing was read).
bool readConsoleSecret(std::string* line);

// Whether standard output is a terminal (a console on Windows) that can
// redraw a line, not a file or a pipe.
bool stdoutIsTerminal();

}  // namespace vornlaunch

#endif  // VORNLAUNCH_CONSOLE_H_
