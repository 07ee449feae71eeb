// The native unit tests run the test site in their own process.
#include <cstdlib>
#include <string>

#include "support/http_testsite.h"
#include "testsite/testsite.h"

namespace support {

std::string TestSiteURL() {
  static const std::string url = [] {
    if (const char* env = std::getenv("VORN_TESTSITE"); env && *env) return std::string(env);
    uint16_t port = 0;
    std::string error;
    if (!testsite::Start("127.0.0.1", &port, &error)) return std::string();
    return "http://127.0.0.1:" + std::to_string(port);
  }();
  return url;
}

}  // namespace support
