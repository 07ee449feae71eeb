#include <windows.h>

#include <cstdio>

#include "runlog/runlog.h"
#include "support/fs.h"
#include "support/win32.h"

namespace runlog {

namespace {

// The byte every writer locks: far past any log, so readers are never blocked.
constexpr DWORD kLockAtHigh = 1u << 8;  // 2^40
// A writer that keeps finding the log renamed under it gives up the line.
constexpr int kTries = 64;

struct handleCloser {
  HANDLE h;
  ~handleCloser() { CloseHandle(h); }
};

}  // namespace

support::Error appendLine(const std::string& path, std::string_view line, uint64_t limit) {
  std::wstring wide = support::Widen(path);
  for (int i = 0; i < kTries; ++i) {
    // Shared for deleting too: another launcher renames the log while this
    // one may hold it open.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      // The name is between two files while another launcher moves the log
      // aside: the next try meets the new one.
      if ((err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) && i + 1 < kTries) {
        Sleep(1);
        continue;
      }
      return support::Win32Error("open", path, err);
    }
    handleCloser closer{h};
    OVERLAPPED at = {};
    at.OffsetHigh = kLockAtHigh;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
      return support::Win32Error("lock", path, GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return support::Win32Error("stat", path, GetLastError());
    // Another launcher moved the log aside while this one waited: its new
    // file takes the line.
    support::FileID named;
    uint64_t index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    if (support::FileIdentity(path, &named) || named.volume != info.dwVolumeSerialNumber || named.index != index) {
      continue;
    }
    uint64_t size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    if (size > 0 && size + line.size() > limit &&
        MoveFileExW(wide.c_str(), support::Widen(path + kOldSuffix).c_str(), MOVEFILE_REPLACE_EXISTING)) {
      continue;
    }
    // An append-only handle puts the whole line at the end in one step.
    DWORD wrote = 0;
    if (!WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr)) {
      return support::Win32Error("write", path, GetLastError());
    }
    return support::Error();
  }
  return support::Error::New("write " + path + ": the log kept moving");
}

std::string localStamp() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond, t.wMilliseconds);
  return buf;
}

uint64_t processID() { return GetCurrentProcessId(); }

}  // namespace runlog
