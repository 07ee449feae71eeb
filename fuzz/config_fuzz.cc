// Settings parser: any launcher.ini content, then the resolve rules, must
// give complete settings without a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "support/linereader.h"
#include "vornlaunch/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vornlaunch::Config cfg;
  std::set<std::string> seen;
  cfg.parse(support::ReadFromString(text), &seen);
  cfg.resolve({"3569", "play.vorn.example", "https://play.vorn.example"}, seen);
  if (cfg.Game().ID.empty() || cfg.Host.empty() || cfg.GamePort == 0 || cfg.AuthPort == 0) abort();
  return 0;
}
