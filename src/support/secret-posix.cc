/*
 * Refuses both calls with ErrNoDataProtection and empties the output string first, so a stale
 * value cannot pass for a result.
 */
#include "support/secret.h"

namespace support {

const Error ErrNoDataProtection = Error::New("no per-user data protection on this platform");

Error ProtectForUser(std::string_view, std::string* blob) {
  blob->clear();
  return ErrNoDataProtection;
}

Error UnprotectForUser(std::string_view, std::string* plain) {
  plain->clear();
  return ErrNoDataProtection;
}

}  // namespace support
