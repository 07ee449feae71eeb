// A small HTTP server that serves the test site described in
// support/http_testsite.h: good files, and every way an update site can fail.
#ifndef TOOLS_TESTSITE_TESTSITE_H_
#define TOOLS_TESTSITE_TESTSITE_H_

#include <cstdint>
#include <string>

namespace testsite {

// Starts serving on host:port in threads of its own and returns. Port 0
// picks a free port, written back into `port`.
bool Start(const std::string& host, uint16_t* port, std::string* error);

}  // namespace testsite

#endif  // TOOLS_TESTSITE_TESTSITE_H_
