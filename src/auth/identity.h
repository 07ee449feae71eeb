// The e-mail rules shared by the command line and the window.
#ifndef AUTH_IDENTITY_H_
#define AUTH_IDENTITY_H_

#include <string>
#include <string_view>

#include "support/error.h"

namespace auth {

// Greatest length of an address, in bytes of its normal form.
inline constexpr size_t kMaxEmailLength = 254;

extern const support::Error ErrEmailRequired;
extern const support::Error ErrEmailTooLong;
extern const support::Error ErrEmailInvalid;

// White space removed at both ends, then lower-cased (every alphabet).
std::string NormalizeEmail(std::string_view text);
// No error, or one of the three errors above.
support::Error ValidateEmail(std::string_view text);

}  // namespace auth

#endif  // AUTH_IDENTITY_H_
