// A second launcher on a client folder whose window is open brings that
// window forward instead of opening its own.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "support/strings.h"
#include "window/ui-win32.h"

namespace window {

namespace {

// The launcher window of process `pid`, brought to the front; false while it has none.
bool raiseWindowOf(DWORD pid) {
  struct search {
    DWORD pid;
    HWND found;
  } s{pid, nullptr};
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        wchar_t cls[64] = {};
        if (owner != s->pid || !GetClassNameW(h, cls, 64) || std::wstring_view(cls) != kWindowClassName) return TRUE;
        s->found = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  if (!s.found) return false;
  if (IsIconic(s.found)) ShowWindow(s.found, SW_RESTORE);
  // Activation alone does not raise a window everywhere (Wine without a
  // window manager keeps the order): both, so it is on top and has the keys.
  BringWindowToTop(s.found);
  SetForegroundWindow(s.found);
  return true;
}

}  // namespace

// Another launcher's window is open on this client folder: its process id is
// the lock file's note. One that is still starting gets a moment to show.
void raiseOtherWindow(const uiSteps& steps) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    std::string note;
    if (!steps.readLockNote(&note)) {
      std::optional<uint64_t> pid = support::ParseUint64(support::TrimSpace(note));
      if (pid && raiseWindowOf(static_cast<DWORD>(*pid))) return;
    }
    Sleep(100);
  } while (std::chrono::steady_clock::now() < deadline);
}

}  // namespace window
