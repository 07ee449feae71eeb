/*
 * Tests whether a file may be replaced by opening it for writing and closing it at once;
 * OPEN_EXISTING neither creates nor empties it.
 */
#include "defaultset/handoff.h"
#include "support/fs.h"
#include "support/win32.h"

namespace defaultset {

support::Error checkReplaceable(const std::string& path) {
  if (support::Error e = support::CheckPath(path)) return e;
  HANDLE h = CreateFileW(support::WidePath(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return support::Error();
  }
  DWORD code = GetLastError();
  // A missing folder gives ERROR_PATH_NOT_FOUND and counts as a failure, so writeHandoffBlob makes
  // the folder first.
  if (code == ERROR_FILE_NOT_FOUND) return support::Error();
  return support::Win32Error("open", path, code);
}

}  // namespace defaultset
