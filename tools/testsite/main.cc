// vorn-testsite: the misbehaving update site of the HTTP tests as a program
// of its own, for the Windows build's tests under Wine.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/flags.h"
#include "support/net.h"
#include "testsite.h"

int main(int argc, char** argv) {
  std::string listen;
  support::FlagSet flags("vorn-testsite");
  flags.SetInterspersed(true);
  flags.String("listen", &listen, "127.0.0.1:0", "address HOST:PORT (port 0 picks a free port)");
  bool closeEach = false;
  flags.Bool("close", &closeEach, false, "answer every request with Connection: close");
  bool resetEach = false;
  flags.Bool("reset", &resetEach, false, "end every connection with a reset (RST) instead of a close");
  // Asked for (-h), the usage is the answer and goes to standard output; after a mistake, to standard error.
  auto usage = [&](FILE* to = stderr) {
    std::fprintf(to, "usage: vorn-testsite [--listen HOST:PORT] [--close] [--reset]\n\n%s", flags.Defaults().c_str());
  };
  switch (flags.Parse(std::vector<std::string>(argv + 1, argv + argc))) {
    case support::FlagSet::Outcome::kHelp:
      usage(stdout);
      return 0;
    case support::FlagSet::Outcome::kError:
      std::fprintf(stderr, "vorn-testsite: %s\n", flags.error().c_str());
      usage();
      return 2;
    case support::FlagSet::Outcome::kOk:
      break;
  }
  std::string host;
  uint16_t port = 0;
  support::Error err = support::SplitHostPort(listen, &host, &port);
  if (!flags.args().empty() || err) {
    if (err) std::fprintf(stderr, "vorn-testsite: --listen %s: %s\n", listen.c_str(), err.message().c_str());
    if (!flags.args().empty()) std::fprintf(stderr, "vorn-testsite: unexpected argument %s\n", flags.args()[0].c_str());
    usage();
    return 2;
  }
  std::string error;
  if (!testsite::Start(host, &port, &error, closeEach, resetEach)) {
    std::fprintf(stderr, "vorn-testsite: %s\n", error.c_str());
    return 1;
  }
  std::printf("test site listening on http://%s:%d\n", host.c_str(), port);
  std::fflush(stdout);
  for (;;) pause();
}
