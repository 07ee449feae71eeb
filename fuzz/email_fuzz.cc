// E-mail rules: no crash on any text, and an accepted address obeys the
// length limit and has exactly one at sign.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "auth/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string normal = auth::NormalizeEmail(text);
  support::Error err = auth::ValidateEmail(text);
  if (err) {
    if (!err.Is(auth::ErrEmailRequired) && !err.Is(auth::ErrEmailTooLong) && !err.Is(auth::ErrEmailInvalid)) abort();
    return 0;
  }
  size_t at = normal.find('@');
  if (normal.size() > auth::kMaxEmailLength || at == std::string::npos || normal.find('@', at + 1) != std::string::npos)
    abort();
  return 0;
}
