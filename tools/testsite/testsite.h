// A small HTTP server that serves the test site described in
// support/http_testsite.h: good files, and every way an update site can fail.
#ifndef TOOLS_TESTSITE_TESTSITE_H_
#define TOOLS_TESTSITE_TESTSITE_H_

#include <cstdint>
#include <string>

namespace testsite {

// Starts serving on host:port in threads of its own and returns. Port 0
// picks a free port, written back into `port`. With `closeEach` every answer
// says "Connection: close" and its connection ends, as an HTTP/1.0 site or a
// server at its keep-alive limit does. With `resetEach` a connection that
// the site ends (a body broken off included) ends with a reset (RST), as
// when a middlebox or a crashing server drops it.
bool Start(const std::string& host, uint16_t* port, std::string* error, bool closeEach = false, bool resetEach = false);

}  // namespace testsite

#endif  // TOOLS_TESTSITE_TESTSITE_H_
