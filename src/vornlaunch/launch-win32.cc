/*
 * Resolves a host name to address strings through the wide Winsock calls, converting from and to
 * UTF-8 at the edges. Winsock has to be started before the lookup, so each lookup goes through the
 * start first and reports its failure as its own.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "support/win32.h"
#include "vornlaunch/launch.h"

namespace vornlaunch {

namespace {

// Winsock counts its users; one start for the life of the process is enough.
int startWinsock() {
  // The static's initialiser runs once even with several threads calling; its result is kept, so a
  // failed start is not tried again.
  static int rc = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return rc;
}

}  // namespace

support::Error lookupHost(const std::string& host, std::vector<std::string>* answers) {
  if (int rc = startWinsock()) return support::Error::New(support::Win32ErrorText(static_cast<DWORD>(rc)));
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one answer per address, not one per socket type
  ADDRINFOW* res = nullptr;
  int rc = GetAddrInfoW(support::Widen(host).c_str(), nullptr, &hints, &res);
  // Both calls return their error code directly, so GetLastError is not consulted.
  if (rc != 0) return support::Error::New(support::Win32ErrorText(static_cast<DWORD>(rc)));
  answers->clear();
  for (ADDRINFOW* ai = res; ai; ai = ai->ai_next) {
    wchar_t text[INET6_ADDRSTRLEN] = L"";
    void* addr = nullptr;
    if (ai->ai_family == AF_INET) {
      addr = &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr;
    } else if (ai->ai_family == AF_INET6) {
      addr = &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr;
    } else {
      continue;
    }
    // The size counts wide characters, not bytes. An address that cannot be formatted is left out
    // and the rest still count.
    if (InetNtopW(ai->ai_family, addr, text, INET6_ADDRSTRLEN)) answers->push_back(support::Narrow(text));
  }
  FreeAddrInfoW(res);
  return support::Error();
}

}  // namespace vornlaunch
