#include "support/fs.h"
#include "vornlaunch/config.h"

namespace vornlaunch {

support::Error Config::SaveCredentials(bool remember, std::string_view email, std::string_view password) const {
  if (path_.empty()) return support::Error();
  // The file as the player left it, not this run's settings: a one-off flag
  // such as -ip or -game must not become the next start's default.
  Config file;
  support::Error err =
      loadConfigIn(support::DirName(path_), support::Error(), defaultEdition_, defaultHost_, defaultUpdateURL_, &file);
  // Lines that could not be read would be lost by a rewrite.
  if (!file.readable_) return err;
  file.Remember = remember;
  file.Email = email;
  file.Password = password;
  return file.Save();
}

}  // namespace vornlaunch
