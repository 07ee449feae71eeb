/*
 * Converts ANSI text to UTF-8 by way of UTF-16, and supplies the Windows line end.
 */
#include "support/textcode.h"
#include "support/win32.h"

namespace support {

const char kTextLineEnd[] = "\r\n";

bool AnsiToUtf8(std::string_view bytes, std::string* utf8) {
  utf8->clear();
  if (bytes.empty()) return true;
  if (bytes.size() > 0x7FFFFFFF) return false;
  int len = static_cast<int>(bytes.size());
  // With no output buffer the call only returns the size needed, in UTF-16 units.
  int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), len, nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, bytes.data(), len, wide.data(), n) != n) return false;
  *utf8 = Narrow(wide);
  return true;
}

}  // namespace support
