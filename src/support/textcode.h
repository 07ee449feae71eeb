// Text files as Windows editors save them: UTF-8 checks, the system's ANSI
// code page, and the line end the platform's editors expect.
#ifndef SUPPORT_TEXTCODE_H_
#define SUPPORT_TEXTCODE_H_

#include <string>
#include <string_view>

namespace support {

// True when every byte of `s` belongs to a well-formed UTF-8 sequence.
bool IsUtf8(std::string_view s);

// `bytes` read in the system's ANSI code page, as UTF-8. False where the
// platform has no such code page (POSIX: text there is UTF-8 or wrong).
bool AnsiToUtf8(std::string_view bytes, std::string* utf8);

// "\r\n" on Windows, where older editors show a file without it as one
// line; "\n" elsewhere.
extern const char kTextLineEnd[];

}  // namespace support

#endif  // SUPPORT_TEXTCODE_H_
