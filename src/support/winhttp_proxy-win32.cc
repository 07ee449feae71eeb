/*
 * Finds the proxy for a URL from the user's Windows settings. ReadUserProxySettings copies the
 * settings into a plain struct, and ScriptProxy takes that struct to have WinHTTP run the
 * automatic configuration for one URL. Both go through the function table of winHttpApi and cope
 * with a missing entry. The strings WinHTTP hands out are copied first and then released here.
 */
#include "support/winhttp_proxy-win32.h"

#include "support/proxy.h"

namespace support {

userProxySettings ReadUserProxySettings() {
  userProxySettings u;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG c = {};
  // Without the function, or when it fails, the caller gets the struct's defaults: no detection
  // and empty strings.
  if (!winHttpApi().GetIEProxyConfigForCurrentUser || !winHttpApi().GetIEProxyConfigForCurrentUser(&c)) return u;
  u.autoDetect = c.fAutoDetect;
  if (c.lpszAutoConfigUrl) u.autoConfigURL = c.lpszAutoConfigUrl;
  if (c.lpszProxy) u.proxy = Narrow(c.lpszProxy);
  if (c.lpszProxyBypass) u.bypass = Narrow(c.lpszProxyBypass);
  // WinHTTP leaves these three strings to its caller, to be released with GlobalFree. Fields that
  // were not set are null and skipped.
  for (wchar_t* text : {c.lpszAutoConfigUrl, c.lpszProxy, c.lpszProxyBypass}) {
    if (text) GlobalFree(text);
  }
  return u;
}

bool ScriptProxy(HINTERNET* lookup, const userProxySettings& user, const std::string& url, const std::string& scheme,
                 std::string* proxy) {
  const WinHttpApi& a = winHttpApi();
  if (!a.GetProxyForUrl) return false;
  if (!*lookup) {
    // The search for a script loads these by bare name; they must come from the system folder.
    for (const wchar_t* dll : {L"iphlpapi.dll", L"dhcpcsvc.dll", L"jsproxy.dll"}) LoadSystemLibrary(dll);
    // WinHttpGetProxyForUrl wants a synchronous session.
    *lookup = a.Open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!*lookup) return false;
  }
  WINHTTP_AUTOPROXY_OPTIONS o = {};
  if (user.autoDetect) {
    o.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    o.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!user.autoConfigURL.empty()) {
    o.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    o.lpszAutoConfigUrl = user.autoConfigURL.c_str();
  }
  std::wstring target = Widen(url);
  WINHTTP_PROXY_INFO info = {};
  BOOL ok = a.GetProxyForUrl(*lookup, target.c_str(), &o, &info);
  // The zeroed options keep automatic logon off for the first try. GetLastError has to be read
  // before another call can replace it.
  if (!ok && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
    // A script behind a sign-in: the user's own credentials, as browsers send them.
    o.fAutoLogonIfChallenged = TRUE;
    ok = a.GetProxyForUrl(*lookup, target.c_str(), &o, &info);
  }
  // *proxy is untouched on this path, so "no answer" stays distinct from the empty string that
  // means direct.
  if (!ok) return false;
  proxy->clear();
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy) {
    *proxy = ProxyForScheme(Narrow(info.lpszProxy), scheme);
  }
  if (info.lpszProxy) GlobalFree(info.lpszProxy);
  if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
  return true;
}

}  // namespace support
