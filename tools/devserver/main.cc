// vorn-devserver: a game server's launcher port and update site for
// development and tests, serving one folder.
#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"
#include "launcher_port.h"
#include "site.h"
#include "support/flags.h"
#include "support/format.h"
#include "support/fs.h"
#include "support/net.h"

namespace {

const char kUsage[] =
    "usage: vorn-devserver [options] [DIR]\n"
    "\n"
    "Serves DIR as a Vorn game server for development: the launcher port (status\n"
    "and sign-in, accounts from DIR/accounts.txt) and, when DIR/client exists, the\n"
    "update site publishing it under /downloads/client/ (and a launcher/ folder\n"
    "beside it, with the launcher programs, under /downloads/launcher/).\n"
    "\n"
    "Options (before or after DIR):\n";

// The value is main's exit code, so a caller can report and leave in one statement; usage mistakes
// end with the same 2.
int fail(const std::string& text) {
  std::fprintf(stderr, "vorn-devserver: %s\n", text.c_str());
  return 2;
}

void printLine(const std::string& text) {
  std::fprintf(stdout, "%s\n", text.c_str());
  // Standard output is buffered in blocks when it goes to a pipe; without the flush, a script
  // waiting for the address would see nothing while the server runs.
  std::fflush(stdout);
}

}  // namespace

// Reads the options, loads the accounts, opens the launcher port, starts the site if there is one,
// and then waits for a signal. Everything shared with the serving threads is filled in before they
// start. Mistakes in options or files and a port that cannot be opened end the program; a site
// that fails to start does not.
int main(int argc, char** argv) {
  std::string listen, accountsPath, siteDir, httpAddr;
  devserver::SiteTLS tls;
  std::string game, name, version, commit, built;
  uint64_t players = 0, maxSessions = 0, protocol = 0;
  bool notReady = false;
  support::FlagSet flags("vorn-devserver");
  flags.String("listen", &listen, "127.0.0.1:27801", "launcher port address HOST:PORT (port 0 picks a free port)");
  flags.String("accounts", &accountsPath, "", "accounts file (default DIR/accounts.txt)");
  flags.String("site", &siteDir, "", "client folder published under /downloads/client/ (default DIR/client)");
  flags.String("http", &httpAddr, "127.0.0.1:8080", "update site address HOST:PORT (port 0 picks a free port)");
  flags.String("tls-cert", &tls.certFile, "", "serve the update site over https with this certificate (PEM)");
  flags.String("tls-key", &tls.keyFile, "", "private key (PEM) of --tls-cert");
  flags.String("game", &game, "3569", "status reply: game");
  flags.String("name", &name, "Vorn Dev Server", "status reply: display name");
  flags.String("version", &version, "0.0.0-dev", "status reply: server version");
  flags.String("commit", &commit, "local", "status reply: commit");
  flags.String("built", &built, "unknown", "status reply: build time");
  flags.Uint("players", &players, 0, 65535, "status reply: players online");
  flags.Uint("max-sessions", &maxSessions, 100, 65535, "status reply: most sessions");
  flags.Uint("protocol", &protocol, 1, 65535, "status reply: protocol number");
  flags.Bool("not-ready", &notReady, false, "status replies say the server is not ready");

  // Lets options follow DIR as well as precede it, as the usage text promises.
  flags.SetInterspersed(true);
  support::FlagSet::Outcome o = flags.Parse(std::vector<std::string>(argv + 1, argv + argc));
  if (o == support::FlagSet::Outcome::kHelp) {
    // Asked for, the usage is the answer: standard output.
    std::fprintf(stdout, "%s%s", kUsage, flags.Defaults().c_str());
    return 0;
  }
  if (o == support::FlagSet::Outcome::kError) {
    std::fprintf(stderr, "vorn-devserver: %s\n%s%s", flags.error().c_str(), kUsage, flags.Defaults().c_str());
    return 2;
  }
  if (flags.args().size() > 1) return fail("more than one folder given: " + flags.args()[1]);
  std::string dir = flags.args().empty() ? "" : flags.args()[0];

  // True when exactly one of the two is given; both together mean https and neither means http.
  if (tls.certFile.empty() != tls.keyFile.empty()) return fail("--tls-cert and --tls-key go together");

  auto cfg = std::make_shared<devserver::PortConfig>();
  cfg->status.OK = !notReady;
  // The flag's upper bound of 65535 makes this narrowing lossless.
  cfg->status.Protocol = static_cast<uint16_t>(protocol);
  cfg->status.Game = game;
  cfg->status.DisplayName = name;
  cfg->status.Version = version;
  cfg->status.Commit = commit;
  cfg->status.BuildTime = built;
  cfg->status.Players = static_cast<int>(players);
  cfg->status.MaxSessions = static_cast<int>(maxSessions);

  // Remembered before the default path is filled in, because a missing file is judged differently
  // below.
  bool accountsGiven = !accountsPath.empty();
  if (!accountsGiven && !dir.empty()) accountsPath = support::JoinPath(dir, "accounts.txt");
  if (!accountsPath.empty()) {
    std::string text;
    support::Error err = support::ReadFile(accountsPath, &text);
    // A file named on the command line must be readable. The default one may be absent, which
    // leaves no accounts, but another failure, such as denied access, still stops the start.
    if (err && (accountsGiven || !err.Is(support::ErrNotExist))) return fail(err.message());
    if (!err) {
      if (support::Error perr = devserver::ParseAccounts(text, &cfg->accounts)) {
        return fail(accountsPath + ": " + perr.message());
      }
    }
  }
  // StatPath yields an error when the path cannot be examined, so the negation means that
  // DIR/client exists. A folder given with --site is used without this test.
  if (siteDir.empty() && !dir.empty() && !support::StatPath(support::JoinPath(dir, "client"))) {
    siteDir = support::JoinPath(dir, "client");
  }

  // Signals are taken by sigwait below, so every thread started from here on must not receive them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // A new thread inherits the mask of the one that creates it, so blocking must come before any
  // thread starts. Otherwise a signal could reach a serving thread and end the process by default
  // action, bypassing sigwait.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // Writing to a connection the client has closed then returns an error to that thread instead of
  // killing the whole server.
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<support::TcpListener> listener;
  if (support::Error err = support::TcpListener::Listen(listen, &listener)) return fail(err.message());
  // Printed from the listener, not from the option, so that port 0 shows the port really picked.
  printLine("launcher port listening on " + listener->Addr());
  std::fprintf(stderr, "vorn-devserver: %d account(s), status %s\n", static_cast<int>(cfg->accounts.size()),
               notReady ? "not ready" : "ready");

  if (!siteDir.empty()) {
    std::string host;
    uint16_t port = 0;
    std::string error;
    if (support::Error err = support::SplitHostPort(httpAddr, &host, &port)) return fail(err.message());
    // port goes in as the wish and is printed afterwards as StartSite left it, which matters when
    // 0 was asked for.
    if (devserver::StartSite(siteDir, host, tls, &port, &error)) {
      bool v6 = host.find(':') != std::string::npos;
      printLine(support::Sprintf("update site listening on %s://%s%s%s:%d", tls.certFile.empty() ? "http" : "https",
                                 v6 ? "[" : "", host, v6 ? "]" : "", port));
    } else {
      // The launcher port still serves: status and sign-in tests need no site.
      std::fprintf(stderr, "vorn-devserver: update site %s: %s\n", siteDir.c_str(), error.c_str());
    }
  }
  std::fflush(stderr);

  // Accepting runs on its own thread because this one has to sit in sigwait. Capturing listener by
  // reference holds only because main never returns from here on.
  std::thread([&listener, cfg] { devserver::ServeLauncherPort(*listener, cfg); }).detach();
  int sig = 0;
  sigwait(&stop, &sig);
  std::fprintf(stderr, "vorn-devserver: stopping (signal %d)\n", sig);
  std::fflush(stderr);
  // Leaves without running destructors, as detached threads may still be using the listener. _Exit
  // need not flush streams, hence the explicit flush above.
  std::_Exit(0);
}
