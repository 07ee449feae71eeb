#include <windows.h>

#include "main/revevuveduvo.h"
#include "support/win32.h"

int wmain(int argc, wchar_t** argv) {
  // First thing: DLLs this process loads come from System32 only, never from
  // the launcher's own folder, which its updater writes into.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(support::Narrow(argv[i]));
  return launcherMain(args);
}
