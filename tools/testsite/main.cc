// vorn-testsite: the misbehaving update site of the HTTP tests as a program
// of its own, for the Windows build's tests under Wine.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testsite.h"

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--listen" && i + 1 < argc) {
      std::string v = argv[++i];
      size_t colon = v.rfind(':');
      host = v.substr(0, colon);
      port = static_cast<uint16_t>(std::atoi(v.substr(colon + 1).c_str()));
    } else {
      std::fprintf(stderr, "usage: vorn-testsite [--listen HOST:PORT]\n");
      return 2;
    }
  }
  std::string error;
  if (!testsite::Start(host, &port, &error)) {
    std::fprintf(stderr, "vorn-testsite: %s\n", error.c_str());
    return 1;
  }
  std::printf("test site listening on http://%s:%d\n", host.c_str(), port);
  std::fflush(stdout);
  for (;;) pause();
}
