/*
 * Gives the portable body the same functions through the wide-character Win32 API. Paths and texts
 * are UTF-8 on the stub's side, so they pass through widen on the way into the system and narrow
 * on the way out. File functions report failure as false plus a message with the system error
 * number, which has to be read before another call can replace it.
 */
#include <windows.h>

#include <string>

#include "stub.h"

namespace stub {

const char* const kHandoffPath = "System\\DefaultSet.tmp";

namespace {

std::wstring widen(const std::string& s) {
  // The conversion call rejects a length of zero, so empty text is answered here. Otherwise the
  // first call only measures and the second fills; the explicit length means no terminating zero
  // is counted or stored.
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::string lastError(const std::string& op, const std::string& path) {
  return op + " " + path + ": error " + std::to_string(GetLastError());
}

}  // namespace

std::string WorkingDir() {
  wchar_t buf[32768];
  DWORD n = GetCurrentDirectoryW(32768, buf);
  // On success n excludes the terminating zero. If the buffer were too small, n would be the size
  // needed, so a value of 32768 or more must not be used as a length into buf; it yields an empty
  // string.
  return narrow(std::wstring(buf, n < 32768 ? n : 0));
}

std::string OwnDir() {
  wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  // A truncated name is reported as n equal to the buffer size. It is dropped as a whole, which
  // leaves no slash to find, and the result is then the current folder.
  std::wstring p(buf, n < 32768 ? n : 0);
  size_t slash = p.find_last_of(L"\\/");
  return slash == std::wstring::npos ? "." : narrow(p.substr(0, slash));
}

std::string JoinPath(const std::string& dir, const std::string& name) { return dir + "\\" + name; }

std::string CommandLine(int* args) {
  *args = __argc > 0 ? __argc - 1 : 0;
  // This is the line as the system received it, with its original quotes and spacing; only the
  // count comes from the parsed arguments.
  return narrow(GetCommandLineW());
}

void AddHandles(Report* r) {
  static const std::pair<const char*, DWORD> handles[] = {
      {"stdin", STD_INPUT_HANDLE}, {"stdout", STD_OUTPUT_HANDLE}, {"stderr", STD_ERROR_HANDLE}};
  for (const auto& [name, id] : handles) {
    HANDLE h = GetStdHandle(id);
    std::string what = "none";
    // GetStdHandle gives null when the process has no such stream and INVALID_HANDLE_VALUE when
    // the call fails; both stay "none".
    if (h && h != INVALID_HANDLE_VALUE) {
      switch (GetFileType(h)) {
        case FILE_TYPE_DISK:
          what = "file";
          break;
        case FILE_TYPE_PIPE:
          what = "pipe";
          break;
        case FILE_TYPE_CHAR:
          what = "char";
          break;
        default:
          what = "unknown";
          break;
      }
    }
    r->Add(name, what);
  }
}

bool ReadFile(const std::string& path, std::string* out, std::string* err) {
  // Sharing read, write and delete lets the open succeed while another process still holds the
  // file for writing, and does not stop others from removing it.
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *err = lastError("open", path);
    return false;
  }
  out->clear();
  char buf[4096];
  DWORD n = 0;
  // The leading :: below picks the system function over this one of the same name. Success with n
  // = 0 means end of file.
  bool ok = true;
  while ((ok = ::ReadFile(h, buf, sizeof buf, &n, nullptr)) && n > 0) out->append(buf, n);
  // The message is made before CloseHandle, which could change the last error.
  if (!ok) *err = lastError("read", path);
  CloseHandle(h);
  return ok;
}

bool WriteFileReplace(const std::string& path, const std::string& data, std::string* err) {
  std::wstring tmp = widen(path + ".tmp");
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *err = lastError("open", path + ".tmp");
    return false;
  }
  DWORD n = 0;
  bool ok = ::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr) && n == data.size();
  if (!ok) *err = lastError("write", path + ".tmp");
  // The handle was opened with no sharing, so it must be closed before the file can be moved or
  // deleted.
  CloseHandle(h);
  // Without the replace flag the move would fail whenever a report from an earlier run exists.
  if (ok && !MoveFileExW(tmp.c_str(), widen(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    *err = lastError("rename", path);
    ok = false;
  }
  if (!ok) DeleteFileW(tmp.c_str());
  return ok;
}

}  // namespace stub

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return stub::Main(); }
