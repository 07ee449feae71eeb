/*
 * Supplies the POSIX line end and refuses every ANSI conversion.
 */
#include "support/textcode.h"

namespace support {

const char kTextLineEnd[] = "\n";

bool AnsiToUtf8(std::string_view, std::string*) { return false; }

}  // namespace support
