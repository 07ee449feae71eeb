/*
 * Sorts the error code of a failed WinHTTP step and puts it into words. The two predicates and the
 * text function look at the code alone and share no state, so they can be called in any order. The
 * text comes from a fixed list first, then from Win32ErrorText, and from the bare number when that
 * has nothing.
 */
#include "support/winhttp_errors-win32.h"

// windows.h first: winhttp.h relies on its types.
#include <winhttp.h>

#include "support/format.h"

namespace support {

bool WinHttpSocketFailure(DWORD code) {
  // The same kind of failure can carry a Winsock number or a Win32 one, so both families are
  // listed. WSAETIMEDOUT is left to WinHttpTimedOut: a caller that treats timeouts as network
  // failures must ask both.
  switch (code) {
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAECONNREFUSED:
    case WSAENETDOWN:
    case WSAENETUNREACH:
    case WSAENETRESET:
    case WSAEHOSTDOWN:
    case WSAEHOSTUNREACH:
    case WSAESHUTDOWN:
    case WSAENOTCONN:
    case ERROR_NETNAME_DELETED:
    case ERROR_CONNECTION_ABORTED:
    case ERROR_CONNECTION_REFUSED:
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_HOST_UNREACHABLE:
    case ERROR_PORT_UNREACHABLE:
    case ERROR_UNEXP_NET_ERR:
      return true;
  }
  return false;
}

bool WinHttpTimedOut(DWORD code) {
  return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT || code == ERROR_TIMEOUT;
}

std::string WinHttpErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection to the server was reset or closed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server sent an invalid response";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "the redirect failed (too many redirects, or one to an insecure or unknown scheme)";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "the server's certificate is not valid";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "no secure connection to the server (its certificate or its encryption was refused)";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "the operation was cancelled";
    case ERROR_WINHTTP_INVALID_URL:
      return "the URL is invalid";
  }
  // Codes without a case above end here. WSAETIMEDOUT does too, although WinHttpTimedOut accepts
  // it, so its wording can differ from that of ERROR_WINHTTP_TIMEOUT.
  std::string text = Win32ErrorText(code);
  return text.empty() ? Sprintf("WinHTTP error %d", static_cast<int>(code)) : text;
}

}  // namespace support
