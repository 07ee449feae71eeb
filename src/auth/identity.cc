#include "auth/identity.h"

#include <regex>

#include "support/format.h"
#include "support/strings.h"

namespace auth {
namespace {

// Built during start-up and only read afterwards, also from the window thread.
// The white-space set is spelled out so no locale decides it.
const std::regex kEmailPattern("^[^@ \\t\\n\\f\\r]+@[^@ \\t\\n\\f\\r]+\\.[^@ \\t\\n\\f\\r]+$",
                               std::regex::ECMAScript | std::regex::optimize);

}  // namespace

const support::Error ErrEmailRequired = support::Error::New("email is required");
const support::Error ErrEmailTooLong =
    support::Error::New(support::Sprintf("email must be at most %d characters", kMaxEmailLength));
const support::Error ErrEmailInvalid = support::Error::New("email address is not valid");

std::string NormalizeEmail(std::string_view text) { return support::ToLower(support::TrimSpace(text)); }

support::Error ValidateEmail(std::string_view text) {
  std::string e = NormalizeEmail(text);
  if (e.empty()) return ErrEmailRequired;
  if (e.size() > kMaxEmailLength) return ErrEmailTooLong;
  if (!std::regex_match(e, kEmailPattern)) return ErrEmailInvalid;
  return support::Error();
}

}  // namespace auth
