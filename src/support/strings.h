// Text helpers shared by every package. Texts are UTF-8 throughout; nothing
// here depends on the C library's locale.
#ifndef SUPPORT_STRINGS_H_
#define SUPPORT_STRINGS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// True for the ASCII and Unicode white-space characters.
bool IsSpace(char32_t c);
// Removes white space (ASCII and Unicode) at both ends.
std::string_view TrimSpace(std::string_view s);
// Lower-cases with the Unicode simple mapping; invalid UTF-8 bytes stay as they are.
std::string ToLower(std::string_view s);
char32_t ToLowerRune(char32_t c);
// Equal after ToLower of both.
bool EqualFold(std::string_view a, std::string_view b);

bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
std::vector<std::string_view> Split(std::string_view s, char sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// Base-10 integers with an optional sign and nothing else; nullopt on any other text or overflow.
std::optional<int64_t> ParseInt64(std::string_view s);
// Digits only, no sign; nullopt on any other text or overflow.
std::optional<uint64_t> ParseUint64(std::string_view s);

// Decodes one UTF-8 sequence at `i`; an invalid byte gives U+FFFD with length 1.
char32_t DecodeRune(std::string_view s, size_t i, size_t* len);
void AppendRune(std::string& out, char32_t c);

// UTF-8 to UTF-16 and back for the Win32 boundary (invalid input becomes U+FFFD).
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

// Text from another party made safe to print on a terminal: control characters
// (C0, DEL) show as \n, \r, \t or \xNN, C1 controls as \u0080 to \u009f, and
// bytes that are not UTF-8 as \xNN. Everything else, other UTF-8 included,
// stays as it is, so no escape sequence reaches the terminal.
std::string EscapeControls(std::string_view s);

std::string Base64Encode(std::string_view bytes);
// Standard alphabet with padding; nullopt when the text is not valid Base64.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace support

#endif  // SUPPORT_STRINGS_H_
