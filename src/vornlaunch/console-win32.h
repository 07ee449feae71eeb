// The Windows side of the console attachment, for its tests.
#ifndef VORNLAUNCH_CONSOLE_WIN32_H_
#define VORNLAUNCH_CONSOLE_WIN32_H_

#include <windows.h>

#include "support/error.h"

namespace vornlaunch {

// True when the standard handle `id` is missing or of an unknown type; a file,
// pipe or console the caller redirected to is left in place.
bool needsConsoleHandle(DWORD id);
support::Error openConsoleOut(HANDLE* handle);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_CONSOLE_WIN32_H_
