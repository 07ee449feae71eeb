#include <windows.h>

#include <csignal>
#include <cstdint>

#include "main/revevuveduvo.h"
#include "support/win32.h"

namespace {

// A GUI-subsystem program that the system ends for a fault of its own (an
// exception nobody handles, abort) says nothing to the console or file it was
// started from: these put one line there first. They run in a process that
// may be failing, so they use no heap and no C run-time stream.
LPTOP_LEVEL_EXCEPTION_FILTER runtimeFilter = nullptr;
LONG spoken = 0;

void sayStopped(const char* detail) {
  if (InterlockedExchange(&spoken, 1)) return;
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  char line[160];
  int n = 0;
  for (const char* part : {"revevuveduvo: stopped by an internal error (", detail, ")\n"}) {
    for (; *part && n < static_cast<int>(sizeof line); ++part) line[n++] = *part;
  }
  DWORD wrote = 0;
  WriteFile(h, line, static_cast<DWORD>(n), &wrote, nullptr);
}

char* putHex(char* out, unsigned long long value, int digits) {
  *out++ = '0';
  *out++ = 'x';
  for (int i = digits - 1; i >= 0; --i) *out++ = "0123456789ABCDEF"[(value >> (4 * i)) & 0xf];
  return out;
}

LONG WINAPI onUnhandled(EXCEPTION_POINTERS* e) {
  // The C run-time's own filter goes first: it lets a C++ exception nobody
  // caught go on to std::terminate, which names it.
  if (runtimeFilter) {
    LONG verdict = runtimeFilter(e);
    if (verdict != EXCEPTION_CONTINUE_SEARCH) return verdict;
  }
  char detail[64];
  char* p = detail;
  for (const char* s = "exception "; *s; ++s) *p++ = *s;
  p = putHex(p, e->ExceptionRecord->ExceptionCode, 8);
  for (const char* s = " at "; *s; ++s) *p++ = *s;
  p = putHex(p, reinterpret_cast<uintptr_t>(e->ExceptionRecord->ExceptionAddress), 16);
  *p = '\0';
  sayStopped(detail);
  // The system goes on as before: the same exit code, and its report or debugger.
  return EXCEPTION_CONTINUE_SEARCH;
}

// The C run-time's abort() ends the program with exit code 3 once this returns.
void onAbort(int) { sayStopped("abort"); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // First thing: DLLs this process loads come from System32 only, never from
  // the launcher's own folder, which its updater writes into.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  runtimeFilter = SetUnhandledExceptionFilter(onUnhandled);
  std::signal(SIGABRT, onAbort);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(support::Narrow(argv[i]));
  return launcherMain(args);
}
