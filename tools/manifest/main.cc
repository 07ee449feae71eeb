// vorn-manifest: writes the manifest of a client folder for publishing on
// an update site (any static web server or CDN).
#include <cstdio>
#include <string>
#include <vector>

#include "publish.h"
#include "support/flags.h"
#include "support/fs.h"

int main(int argc, char** argv) {
  std::string outPath;
  bool quiet = false, launcher = false;
  support::FlagSet flags("vorn-manifest");
  flags.String("o", &outPath, "", "write the manifest to this file instead of standard output");
  flags.Bool("q", &quiet, false, "do not list the files that are left out");
  flags.Bool("launcher", &launcher, false,
             "DIR holds launcher programs (revevuveduvo.exe, revevuveduvo): write the launcher manifest");
  std::vector<std::string> args(argv + 1, argv + argc);
  auto usage = [&] {
    std::fprintf(stderr,
                 "usage: vorn-manifest [-o FILE] [-q] [--launcher] DIR\n\n"
                 "Writes the manifest of the client folder DIR: one line per file, digest, path and size,\n"
                 "separated by tabs. Publish it as <site>/downloads/client/manifest.txt beside the files.\n"
                 "With --launcher, DIR holds the launcher programs: publish the result as\n"
                 "<site>/downloads/launcher/manifest.txt beside them.\n\n%s",
                 flags.Defaults().c_str());
  };
  switch (flags.Parse(args)) {
    case support::FlagSet::Outcome::kHelp:
      usage();
      return 0;
    case support::FlagSet::Outcome::kError:
      std::fprintf(stderr, "%s\n", flags.error().c_str());
      usage();
      return 2;
    case support::FlagSet::Outcome::kOk:
      break;
  }
  if (flags.args().size() != 1) {
    usage();
    return 2;
  }
  std::string dir = flags.args()[0];
  std::vector<vornlaunch::ManifestEntry> entries;
  std::string error;
  auto warn = [&](const std::string& text) {
    if (!quiet) std::fprintf(stderr, "vorn-manifest: %s\n", text.c_str());
  };
  bool built = launcher ? publish::BuildLauncherManifest(dir, &entries, &error, warn)
                        : publish::BuildManifest(dir, &entries, &error, warn);
  if (!built) {
    std::fprintf(stderr, "vorn-manifest: %s\n", error.c_str());
    return 1;
  }
  std::string text = vornlaunch::formatManifest(entries);
  if (outPath.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (support::Error e = support::WriteFileAtomic(outPath, text)) {
    std::fprintf(stderr, "vorn-manifest: %s\n", e.message().c_str());
    return 1;
  }
  std::fprintf(stderr, "vorn-manifest: %d file(s) written to %s\n", static_cast<int>(entries.size()), outPath.c_str());
  return 0;
}
