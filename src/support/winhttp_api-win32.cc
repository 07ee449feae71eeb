/*
 * Fills a table of WinHTTP functions at run time and tells whether the process runs under Wine.
 * The first call to winHttpApi loads the DLL and looks up each function; later calls return the
 * same table. Callers must check `ok` before using it.
 */
#include "support/winhttp_api-win32.h"

namespace support {

const WinHttpApi& winHttpApi() {
  // The language runs this initializer once, even when threads arrive together. The module is not
  // freed here, so the pointers stay usable.
  static const WinHttpApi a = [] {
    WinHttpApi x;
    // Must precede the load and first use of WinHTTP, so that its delayed imports find these
    // modules already in the process.
    PreloadWinHttpDependencies();
    x.module = LoadSystemLibrary(L"winhttp.dll");
    if (!x.module) return x;
    x.Open = SystemProc<decltype(x.Open)>(x.module, "WinHttpOpen");
    x.Connect = SystemProc<decltype(x.Connect)>(x.module, "WinHttpConnect");
    x.OpenRequest = SystemProc<decltype(x.OpenRequest)>(x.module, "WinHttpOpenRequest");
    x.SendRequest = SystemProc<decltype(x.SendRequest)>(x.module, "WinHttpSendRequest");
    x.ReceiveResponse = SystemProc<decltype(x.ReceiveResponse)>(x.module, "WinHttpReceiveResponse");
    x.QueryHeaders = SystemProc<decltype(x.QueryHeaders)>(x.module, "WinHttpQueryHeaders");
    x.ReadData = SystemProc<decltype(x.ReadData)>(x.module, "WinHttpReadData");
    x.QueryDataAvailable = SystemProc<decltype(x.QueryDataAvailable)>(x.module, "WinHttpQueryDataAvailable");
    x.CloseHandle = SystemProc<decltype(x.CloseHandle)>(x.module, "WinHttpCloseHandle");
    x.SetOption = SystemProc<decltype(x.SetOption)>(x.module, "WinHttpSetOption");
    x.SetTimeouts = SystemProc<decltype(x.SetTimeouts)>(x.module, "WinHttpSetTimeouts");
    x.SetStatusCallback = SystemProc<decltype(x.SetStatusCallback)>(x.module, "WinHttpSetStatusCallback");
    // Optional: without them the machine-wide setting alone decides the proxy.
    x.GetIEProxyConfigForCurrentUser =
        SystemProc<decltype(x.GetIEProxyConfigForCurrentUser)>(x.module, "WinHttpGetIEProxyConfigForCurrentUser");
    x.GetProxyForUrl = SystemProc<decltype(x.GetProxyForUrl)>(x.module, "WinHttpGetProxyForUrl");
    // The two proxy functions are left out, so they can be null even when `ok` is true.
    x.ok = x.Open && x.Connect && x.OpenRequest && x.SendRequest && x.ReceiveResponse && x.QueryHeaders && x.ReadData &&
           x.QueryDataAvailable && x.CloseHandle && x.SetOption && x.SetTimeouts && x.SetStatusCallback;
    return x;
  }();
  return a;
}

bool RunningOnWine() {
  // Only looks up the module already loaded; Wine's ntdll exports this extra function.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace support
