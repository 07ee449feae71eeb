/*
 * Answers the stub's questions about its process from /proc and the C library, and does its file
 * reading and writing with plain descriptors. main stores the argument vector in two globals
 * before it enters the portable body, which later asks for the command line through them. File
 * functions return false with a message built from errno, while the path queries fall back to a
 * placeholder value.
 */
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "stub.h"

namespace stub {

const char* const kHandoffPath = "System/DefaultSet.tmp";

namespace {
int g_argc = 0;
char** g_argv = nullptr;

std::string errnoText(const std::string& op, const std::string& path) {
  return op + " " + path + ": " + strerror(errno);
}
}  // namespace

std::string WorkingDir() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : "";
}

std::string OwnDir() {
  char buf[PATH_MAX + 1];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  // For a program directly under the root, the part before the slash would be empty, so the root
  // itself is returned.
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string JoinPath(const std::string& dir, const std::string& name) { return dir + "/" + name; }

std::string CommandLine(int* args) {
  std::string s;
  for (int i = 0; i < g_argc; ++i) {
    // Arguments are joined without quoting, so one that contains a space looks like two here; the
    // separate count still tells them apart.
    if (i) s += ' ';
    s += g_argv[i];
  }
  *args = g_argc > 0 ? g_argc - 1 : 0;
  return s;
}

void AddHandles(Report* r) {
  static const char* names[] = {"stdin", "stdout", "stderr"};
  for (int fd = 0; fd < 3; ++fd) {
    char buf[PATH_MAX + 1];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), buf, PATH_MAX);
    r->Add(names[fd], n > 0 ? std::string(buf, static_cast<size_t>(n)) : "none");
  }
  // Descriptors above the standard three that came from the parent.
  int extra = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    // Listing the folder opens a descriptor of its own, which appears in the list and must not be
    // counted as inherited.
    int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      int fd = atoi(e->d_name);
      if (e->d_name[0] != '.' && fd > 2 && fd != own) ++extra;
    }
    closedir(d);
  }
  r->Add("inherited_handles", std::to_string(extra));
}

bool ReadFile(const std::string& path, std::string* out, std::string* err) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = errnoText("open", path);
    return false;
  }
  char buf[4096];
  ssize_t n;
  out->clear();
  while ((n = read(fd, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  close(fd);
  if (n < 0) *err = errnoText("read", path);
  // The loop ends with n at 0 on end of file and -1 on a failed read, so an empty file counts as
  // success.
  return n == 0;
}

bool WriteFileReplace(const std::string& path, const std::string& data, std::string* err) {
  // The temporary file shares the target's folder, so rename stays within one directory and
  // replaces the target in one step.
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *err = errnoText("open", tmp);
    return false;
  }
  bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  if (!ok) *err = errnoText("write", tmp);
  close(fd);
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
    *err = errnoText("rename", tmp);
    ok = false;
  }
  // A failed write or rename leaves any earlier target as it was and removes only the temporary
  // file.
  if (!ok) unlink(tmp.c_str());
  return ok;
}

}  // namespace stub

int main(int argc, char** argv) {
  stub::g_argc = argc;
  stub::g_argv = argv;
  return stub::Main();
}
