// Under Wine the test site is the native program vorn-testsite, started by
// the black-box suite, which passes its address in VORN_TESTSITE.
#include <cstdlib>
#include <string>

#include "support/http_testsite.h"

namespace support {

std::string TestSiteURL() {
  const char* env = std::getenv("VORN_TESTSITE");
  return env ? std::string(env) : std::string();
}

}  // namespace support
