// Edition names: no crash on any text, and the lookup agrees with the
// normalised name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vornlaunch/versions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string id = vornlaunch::normalizeVersionID(text);
  bool found = false;
  vornlaunch::Game g = vornlaunch::GameFor(text, &found);
  if (found != (g.ID == id && !id.empty())) abort();
  return 0;
}
