// vorn-testsite: the misbehaving update site of the HTTP tests as a program
// of its own, for the Windows build's tests under Wine.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/net.h"
#include "testsite.h"

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  bool closeEach = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool ok = (a == "--listen" && i + 1 < argc && !support::SplitHostPort(argv[++i], &host, &port)) ||
              (a == "--close" && (closeEach = true));
    if (!ok) {
      std::fprintf(stderr, "usage: vorn-testsite [--listen HOST:PORT] [--close]\n");
      return 2;
    }
  }
  std::string error;
  if (!testsite::Start(host, &port, &error, closeEach)) {
    std::fprintf(stderr, "vorn-testsite: %s\n", error.c_str());
    return 1;
  }
  std::printf("test site listening on http://%s:%d\n", host.c_str(), port);
  std::fflush(stdout);
  for (;;) pause();
}
