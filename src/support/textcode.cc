/*
 * Walks the text with DecodeRune; length 1 tells a refused byte from a real U+FFFD.
 */
#include "support/textcode.h"

#include "support/strings.h"

namespace support {

bool IsUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    if (DecodeRune(s, i, &len) == 0xFFFD && len == 1) return false;
    i += len;
  }
  return true;
}

}  // namespace support
