#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/format.h"
#include "update/selfupdate.h"

namespace update {

std::string_view selfProgramName() { return "revevuveduvo"; }

bool isOwnPlatformProgram(std::string_view head) { return isELFx8664(head); }

support::Error swapProgram(const std::string& program, const std::string& fresh, const std::string& old) {
  struct stat st;
  if (stat(program.c_str(), &st) != 0) return support::Errorf("stat %s: %s", program, strerror(errno));
  // The new program runs with the old one's permissions.
  if (chmod(fresh.c_str(), st.st_mode & 07777) != 0) return support::Errorf("chmod %s: %s", fresh, strerror(errno));
  // The old program keeps a name of its own, and one rename puts the new one
  // in its place: whenever the process dies, the program path names a whole
  // program, the old or the new.
  unlink(old.c_str());
  if (link(program.c_str(), old.c_str()) != 0) return support::Errorf("link %s: %s", old, strerror(errno));
  if (rename(fresh.c_str(), program.c_str()) != 0) {
    int err = errno;
    unlink(old.c_str());
    return support::Errorf("rename %s %s: %s", fresh, program, strerror(err));
  }
  return support::Error();
}

}  // namespace update
