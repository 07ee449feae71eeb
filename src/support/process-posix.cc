#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "support/fs.h"
#include "support/process.h"

extern char** environ;

namespace support {

ChildProcess::~ChildProcess() { Release(); }

void ExitNow(int code) {
  fflush(nullptr);
  _exit(code);
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept : id_(o.id_) { o.id_ = 0; }

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  Release();
  id_ = o.id_;
  o.id_ = 0;
  return *this;
}

// A pid is no handle: letting go is forgetting it. The child is in its own
// session, so it is not ended with our terminal, and init reaps it after we exit.
Error ChildProcess::Release() {
  id_ = 0;
  return Error();
}

namespace {

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

Error errnoError(int code) { return Error::New(strerror(code)); }

}  // namespace

Error StartProcess(const std::string& path, const std::string& dir, ChildProcess* child) {
  if (Error e = CheckPath(path)) return e;
  if (Error e = CheckPath(dir)) return e;
  // The child changes folder before it is executed, so a relative path would
  // be looked up from the wrong place.
  std::string exe = path;
  if (!IsAbsPath(exe)) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return errnoError(errno);
    exe = JoinPath(cwd, exe);
  }
  SpawnSetup s;
  int rc = 0;
  for (int fd = 0; fd <= 2 && rc == 0; ++fd)
    rc = posix_spawn_file_actions_addopen(&s.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Nothing else of ours reaches the client: no sockets, no open files.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&s.actions, dir.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&s.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &all);
  if (rc == 0)
    rc = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) return errnoError(rc);

  std::string arg0 = exe;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  rc = posix_spawn(&pid, exe.c_str(), &s.actions, &s.attr, argv, environ);
  if (rc != 0) return errnoError(rc);
  ChildProcess started;
  started.id_ = static_cast<uint64_t>(pid);
  *child = std::move(started);
  return Error();
}

}  // namespace support
