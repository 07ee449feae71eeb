// vorn-holdfile STOPFILE FILE...
//   Opens every FILE for reading with FILE_SHARE_READ only (no write, no
//   delete sharing), prints "holding N" and keeps them open until STOPFILE
//   exists, then exits 0. Exit 1 when a FILE cannot be opened.
// vorn-holdfile (no arguments)
//   Stands in for a running game client: creates "vorn-holdfile.running" in
//   its working folder and runs until "vorn-holdfile.stop" appears there.
// Either way it gives up after two minutes, so a failed test leaves nothing
// running.
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

bool exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

void waitFor(const wchar_t* stop) {
  for (int i = 0; i < 120 * 50 && !exists(stop); ++i) Sleep(20);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    HANDLE h = CreateFileW(L"vorn-holdfile.running", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    waitFor(L"vorn-holdfile.stop");
    return 0;
  }
  std::vector<HANDLE> held;
  for (int i = 2; i < argc; ++i) {
    HANDLE h = CreateFileW(argv[i], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      std::printf("error %lu opening %ls\n", GetLastError(), argv[i]);
      std::fflush(stdout);
      return 1;
    }
    held.push_back(h);
  }
  std::printf("holding %d\n", static_cast<int>(held.size()));
  std::fflush(stdout);
  waitFor(argv[1]);
  for (HANDLE h : held) CloseHandle(h);
  return 0;
}
