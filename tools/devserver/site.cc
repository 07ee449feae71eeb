#include "site.h"

namespace devserver {

bool StartSite(const std::string&, const std::string&, uint16_t*, std::string* error) {
  *error = "serving an update site is not built yet";
  return false;
}

}  // namespace devserver
