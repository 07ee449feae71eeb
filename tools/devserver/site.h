// The update site half of vorn-devserver: serves a client folder as
// "/downloads/client/..." with its manifest.
#ifndef TOOLS_DEVSERVER_SITE_H_
#define TOOLS_DEVSERVER_SITE_H_

#include <cstdint>
#include <string>

namespace devserver {

// How the site is reached: plain HTTP, or HTTPS with this certificate chain
// and private key (PEM files) when both are given.
struct SiteTLS {
  std::string certFile;
  std::string keyFile;
};

// Starts serving `dir` on host:port in a thread of its own. Returns false
// with `error` set when it cannot. `port` 0 picks a free port, written back
// into `port`.
bool StartSite(const std::string& dir, const std::string& host, const SiteTLS& tls, uint16_t* port, std::string* error);

}  // namespace devserver

#endif  // TOOLS_DEVSERVER_SITE_H_
