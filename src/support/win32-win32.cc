#include "support/win32.h"

#include "support/fs.h"
#include "support/strings.h"

namespace support {

std::wstring Widen(std::string_view utf8) {
  std::u16string w = Utf8ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

std::wstring WidePath(std::string_view utf8) { return Widen(ExtendedPath(utf8)); }

std::string Narrow(std::wstring_view utf16) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

std::string Win32ErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    text = Narrow(std::wstring_view(buf, n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
      text.pop_back();
  }
  if (buf) LocalFree(buf);
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

Error Win32Error(std::string_view op, std::string_view path, DWORD code) {
  std::string msg(op);
  if (!path.empty()) {
    msg += ' ';
    msg += path;
  }
  msg += ": ";
  msg += Win32ErrorText(code);
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Error::Wrap(msg, ErrNotExist);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return Error::Wrap(msg, ErrInUse);
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return Error::Wrap(msg, ErrPermission);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return Error::Wrap(msg, ErrDiskFull);
    default:
      return Error::New(msg);
  }
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  std::wstring path(dir, n);
  path += L'\\';
  path += name;
  // The full path decides which file loads; the flag also keeps the DLL's own
  // imports inside System32.
  HMODULE lib = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Windows 7 without the search-path update refuses the flag; the full path still decides.
  if (!lib && GetLastError() == ERROR_INVALID_PARAMETER)
    lib = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  return lib;
}

void PreloadWinHttpDependencies() {
  // Found with WINEDEBUG=+module (loads "looking for ... in (null)") over a site
  // that closes every connection and an https site; what these two load in
  // turn comes from System32, as they themselves come from there.
  static const wchar_t* const kDlls[] = {
      L"crypt32.dll",  // WinHTTP's delayed import: a closed kept-alive connection, certificate checks
      L"secur32.dll",  // WinHTTP's delayed import: the TLS handshake of every https request
  };
  for (const wchar_t* name : kDlls) LoadSystemLibrary(name);
}

}  // namespace support
