// Protection of a secret for the current user, where the platform has a
// per-user data-protection service (Windows). Elsewhere both calls fail, so a
// secret is never stored in a readable or reversible form.
#ifndef SUPPORT_SECRET_H_
#define SUPPORT_SECRET_H_

#include <string>
#include <string_view>

#include "support/error.h"

namespace support {

extern const Error ErrNoDataProtection;

Error ProtectForUser(std::string_view plain, std::string* blob);
Error UnprotectForUser(std::string_view blob, std::string* plain);

}  // namespace support

#endif  // SUPPORT_SECRET_H_
