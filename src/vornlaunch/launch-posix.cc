/*
 * Resolves a host name to its IPv4 and IPv6 addresses as text, in the order the system resolver
 * gives them.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "support/error.h"
#include "vornlaunch/launch.h"

namespace vornlaunch {

support::Error lookupHost(const std::string& host, std::vector<std::string>* answers) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one answer per address, not one per socket type
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  // EAI_SYSTEM only says that errno holds the cause; the other codes have their own text. On
  // failure `answers` keeps its old content and there is no list to free.
  if (rc != 0) return support::Error::New(rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc));
  answers->clear();
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = "";
    if (ai->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
    } else if (ai->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    answers->push_back(text);
  }
  // The entries were copied into strings, so nothing points into the list any more.
  freeaddrinfo(res);
  return support::Error();
}

}  // namespace vornlaunch
