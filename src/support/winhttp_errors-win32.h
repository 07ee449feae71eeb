// WinHTTP's error codes read for the caller: which mean a broken network, and
// their texts. Included only by *-win32.cc files.
#ifndef SUPPORT_WINHTTP_ERRORS_WIN32_H_
#define SUPPORT_WINHTTP_ERRORS_WIN32_H_

#include <string>

#include "support/win32.h"

namespace support {

// Failures of the socket underneath, which some WinHTTPs hand on as they are.
bool WinHttpSocketFailure(DWORD code);
bool WinHttpTimedOut(DWORD code);
// The text of a failed step's code, in words a player can act on where WinHTTP's own are cryptic.
std::string WinHttpErrorText(DWORD code);

}  // namespace support

#endif  // SUPPORT_WINHTTP_ERRORS_WIN32_H_
