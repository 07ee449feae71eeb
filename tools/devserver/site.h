// The update site half of vorn-devserver: serves a client folder as
// "/downloads/client/..." with its manifest.
#ifndef TOOLS_DEVSERVER_SITE_H_
#define TOOLS_DEVSERVER_SITE_H_

#include <cstdint>
#include <string>

namespace devserver {

// Starts serving `dir` over HTTP on host:port in a thread of its own. Returns
// false with `error` set when it cannot. `port` 0 picks a free port, written
// back into `port`.
bool StartSite(const std::string& dir, const std::string& host, uint16_t* port, std::string* error);

}  // namespace devserver

#endif  // TOOLS_DEVSERVER_SITE_H_
