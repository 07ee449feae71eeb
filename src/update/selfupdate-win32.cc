#include "support/fs.h"
#include "update/selfupdate.h"

namespace update {

std::string_view selfProgramName() { return "revevuveduvo.exe"; }

bool isOwnPlatformProgram(std::string_view head) { return isPEAmd64(head); }

support::Error swapProgram(const std::string& program, const std::string& fresh, const std::string& old) {
  // A running program cannot be replaced, but it can be renamed.
  support::RemoveFile(old);
  if (support::Error e = support::ReplaceFile(program, old)) return e;
  if (support::Error e = support::ReplaceFile(fresh, program)) {
    support::ReplaceFile(old, program);
    return e;
  }
  return support::Error();
}

}  // namespace update
