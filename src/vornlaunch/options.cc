/*
 * Reads a master key from text and builds the default launch options, whose key comes from the
 * build setting through that same parser.
 */
#include "vornlaunch/options.h"

#include "build_config.h"
#include "support/format.h"
#include "support/strings.h"

namespace vornlaunch {

std::string LauncherVersion = "dev";

std::string firstNonEmpty(std::initializer_list<std::string_view> values) {
  for (std::string_view v : values) {
    if (!v.empty()) return std::string(v);
  }
  return "";
}

support::Error ParseMasterKey(std::string_view text, MasterKeyWords* key) {
  std::string_view s = support::TrimSpace(text);
  // Only a lower-case "0x" is dropped; with "0X" the length check fails at 34 characters.
  if (s.size() >= 2 && s.substr(0, 2) == "0x") s.remove_prefix(2);
  if (s.size() != 32) return support::Errorf("need 32 hex chars, got %d", s.size());
  // Digits are gathered here and copied out at the end, so a failed parse leaves *key unchanged.
  MasterKeyWords words{};
  for (int w = 0; w < 4; ++w) {
    // The first eight digits form words[0], highest digit first: "0000000A" gives 10.
    std::string_view group = s.substr(w * 8, 8);
    uint32_t v = 0;
    for (char c : group) {
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return support::Errorf("parsing %q: invalid syntax", group);
      v = v << 4 | static_cast<uint32_t>(d);
    }
    words[w] = v;
  }
  *key = words;
  return support::Error();
}

LaunchOptions DefaultLaunchOptions() {
  LaunchOptions o;
  MasterKeyWords key{};
  // The build setting is checked when configured; a bad value leaves the zero key.
  if (!ParseMasterKey(VORN_DEFAULT_MASTER_KEY, &key)) o.MasterKey = key;
  o.WorldID = 0;
  o.Personal = true;
  o.NoLaunch = false;
  return o;
}

}  // namespace vornlaunch
