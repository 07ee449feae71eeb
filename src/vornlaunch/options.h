// The parsed command line and the values handed on to the hand-off file.
#ifndef VORNLAUNCH_OPTIONS_H_
#define VORNLAUNCH_OPTIONS_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "vornlaunch/config.h"
#include "vornlaunch/versions.h"

namespace vornlaunch {

// "dev" until the entry point sets it.
extern std::string LauncherVersion;

struct LaunchOptions {
  MasterKeyWords MasterKey{};
  uint16_t WorldID = 0;
  bool Personal = true;
  bool NoLaunch = false;
};

// The built-in master key, world 0, personal, and the client started.
LaunchOptions DefaultLaunchOptions();

struct options {
  Config cfg;
  LaunchOptions launch;
  uint32_t serial = 0;
  std::string label;
  std::string email;
  std::string password;
  bool statusOnly = false;
  bool updateOnly = false;
  bool skipUpdate = false;
  // What loading the settings reported, one text each.
  std::vector<std::string> notices;
  support::Error err;

  bool scripted() const { return serial != 0 || (!email.empty() && !password.empty()); }
};

// 32 hexadecimal digits, optionally after "0x", as four 32-bit words.
support::Error ParseMasterKey(std::string_view text, MasterKeyWords* key);

std::string firstNonEmpty(std::initializer_list<std::string_view> values);

}  // namespace vornlaunch

#endif  // VORNLAUNCH_OPTIONS_H_
