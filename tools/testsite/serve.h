// Serving a cpp-httplib server in the background, for the tools' HTTP sites.
// Header-only: vorn-testsite and vorn-devserver share it.
#ifndef TOOLS_TESTSITE_SERVE_H_
#define TOOLS_TESTSITE_SERVE_H_

#include <httplib.h>

#include <cstdint>
#include <string>
#include <thread>

namespace serve {

// Binds host:port (port 0: a free one, written back to *port) and serves from
// a detached thread; the server lives as long as the process. On failure the
// server is deleted and *error says why.
inline bool InBackground(httplib::Server* svr, const std::string& host, uint16_t* port, std::string* error) {
  int bound = *port ? (svr->bind_to_port(host, *port) ? *port : -1) : svr->bind_to_any_port(host);
  if (bound <= 0) {
    *error = "cannot listen on " + host + ":" + std::to_string(*port);
    delete svr;
    return false;
  }
  *port = static_cast<uint16_t>(bound);
  std::thread([svr] { svr->listen_after_bind(); }).detach();
  return true;
}

}  // namespace serve

#endif  // TOOLS_TESTSITE_SERVE_H_
