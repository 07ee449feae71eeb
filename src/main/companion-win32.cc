// revevuveduvo.com, the launcher's console companion. A console starts
// "revevuveduvo" as this program before the .exe beside it, and waits for it,
// which it does not for a GUI program: this one starts the .exe from its own
// folder with the same arguments and the console's handles, and ends with
// its exit code. Ctrl-C reaches both through the shared console; this one
// lives on until the launcher has ended. It holds no logic of its own, so it
// never needs an update, and it needs no C runtime: kernel32 only.
#include <windows.h>

namespace {

BOOL WINAPI keepWaiting(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

void say(const wchar_t* text) {
  DWORD n = 0;
  while (text[n]) ++n;
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD wrote = 0, mode = 0;
  if (GetConsoleMode(err, &mode)) {
    WriteConsoleW(err, text, n, &wrote, nullptr);
    return;
  }
  // A file or pipe takes UTF-8, as the launcher writes it.
  char buf[1024];
  int len = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), buf, sizeof buf, nullptr, nullptr);
  if (len > 0) WriteFile(err, buf, static_cast<DWORD>(len), &wrote, nullptr);
}

// Where the arguments start in the command line: after the program's own
// name, quoted or not, as the C runtime reads it.
const wchar_t* afterProgramName(const wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line && *line != L'"') ++line;
    if (*line) ++line;
  } else {
    while (*line && *line != L' ' && *line != L'\t') ++line;
  }
  return line;
}

}  // namespace

extern "C" void WINAPI companionMain() {
  static wchar_t self[32768];
  DWORD n = GetModuleFileNameW(nullptr, self, 32768);
  // "....com" becomes "....exe" beside it.
  if (n < 4 || n >= 32768) ExitProcess(1);
  self[n - 3] = L'e';
  self[n - 2] = L'x';
  self[n - 1] = L'e';

  // In a folder 248 characters deep or more the launcher is started by its
  // 8.3 short name, given to the system in the "\\?\" form: CreateProcessW
  // expands a program's name to its long form in a buffer of MAX_PATH
  // characters, and when that does not fit Wine goes on with whatever the
  // buffer holds; a "\\?\" name it keeps as it is, as Windows does.
  static wchar_t shortSelf[32768];
  static wchar_t app[32768 + 4];
  const wchar_t* shown = self;
  DWORD shownLength = n;
  if (n >= MAX_PATH - 12) {
    DWORD s = GetShortPathNameW(self, shortSelf, 32768);
    if (s > 2 && s < 32768 && shortSelf[1] == L':' && shortSelf[2] == L'\\') {
      app[0] = app[1] = app[3] = L'\\';
      app[2] = L'?';
      for (DWORD i = 0; i <= s; ++i) app[4 + i] = shortSelf[i];
      shown = shortSelf;
      shownLength = s;
    }
  }

  static wchar_t command[65536];
  DWORD at = 0;
  command[at++] = L'"';
  for (DWORD i = 0; i < shownLength; ++i) command[at++] = shown[i];
  command[at++] = L'"';
  for (const wchar_t* rest = afterProgramName(GetCommandLineW()); *rest && at < 65535; ++rest) command[at++] = *rest;
  command[at] = 0;

  STARTUPINFOW si;
  SecureZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi;
  SecureZeroMemory(&pi, sizeof pi);
  // A handler, not the ignore flag, which the launcher would inherit.
  SetConsoleCtrlHandler(keepWaiting, TRUE);
  if (!CreateProcessW(shown == self ? self : app, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    say(L"revevuveduvo: cannot start ");
    say(self);
    say(L"\r\n");
    ExitProcess(1);
  }
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  ExitProcess(code);
}
