// WinHTTP's functions, loaded from the system folder at run time, never
// imported. Included only by *-win32.cc files.
#ifndef SUPPORT_WINHTTP_API_WIN32_H_
#define SUPPORT_WINHTTP_API_WIN32_H_

// windows.h first: winhttp.h relies on its types.
#include "support/win32.h"

#include <winhttp.h>

namespace support {

struct WinHttpApi {
  decltype(&WinHttpOpen) Open = nullptr;
  decltype(&WinHttpConnect) Connect = nullptr;
  decltype(&WinHttpOpenRequest) OpenRequest = nullptr;
  decltype(&WinHttpSendRequest) SendRequest = nullptr;
  decltype(&WinHttpReceiveResponse) ReceiveResponse = nullptr;
  decltype(&WinHttpQueryHeaders) QueryHeaders = nullptr;
  decltype(&WinHttpReadData) ReadData = nullptr;
  decltype(&WinHttpQueryDataAvailable) QueryDataAvailable = nullptr;
  decltype(&WinHttpCloseHandle) CloseHandle = nullptr;
  decltype(&WinHttpSetOption) SetOption = nullptr;
  decltype(&WinHttpSetTimeouts) SetTimeouts = nullptr;
  decltype(&WinHttpSetStatusCallback) SetStatusCallback = nullptr;
  decltype(&WinHttpGetIEProxyConfigForCurrentUser) GetIEProxyConfigForCurrentUser = nullptr;
  decltype(&WinHttpGetProxyForUrl) GetProxyForUrl = nullptr;
  HMODULE module = nullptr;
  bool ok = false;
};

// Loaded once; `ok` false when winhttp.dll or one of its required functions is missing.
const WinHttpApi& winHttpApi();

// Wine's WinHTTP takes WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY and then connects
// directly, whatever the settings say.
bool RunningOnWine();

}  // namespace support

#endif  // SUPPORT_WINHTTP_API_WIN32_H_
