// The proxy a user's settings name for WinHTTP where the system does not
// choose one itself. Included only by *-win32.cc files.
#ifndef SUPPORT_WINHTTP_PROXY_WIN32_H_
#define SUPPORT_WINHTTP_PROXY_WIN32_H_

#include <string>

#include "support/winhttp_api-win32.h"

namespace support {

// The user's own proxy settings (Internet Options, or Windows' proxy page).
struct userProxySettings {
  bool autoDetect = false;
  std::wstring autoConfigURL;
  std::string proxy;   // a Windows proxy list
  std::string bypass;  // a Windows bypass list
};

userProxySettings ReadUserProxySettings();

// What an automatic configuration (a script, or one found on the network)
// says for `url`: true with *proxy set ("" for direct) when it answered.
// *lookup: the synchronous session the look-up needs, opened on first use
// and kept by the caller.
bool ScriptProxy(HINTERNET* lookup, const userProxySettings& user, const std::string& url, const std::string& scheme,
                 std::string* proxy);

}  // namespace support

#endif  // SUPPORT_WINHTTP_PROXY_WIN32_H_
