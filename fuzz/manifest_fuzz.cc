// Manifest parser: any site answer must give sorted entries whose paths stay
// inside the client folder and out of the updater's own partial files, the same whether it is read from a file or fed
// in pieces as an HTTP body, and that survive a save and a second parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/fs.h"
#include "support/linereader.h"
#include "support/strings.h"
#include "vornlaunch/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<vornlaunch::ManifestEntry> pulled = vornlaunch::parseManifest(support::ReadFromString(text));
  vornlaunch::manifestParser pushed;
  size_t piece = size == 0 ? 1 : 1 + data[0] % 97;
  for (size_t i = 0; i < text.size(); i += piece) pushed.Feed(text.substr(i, piece));
  if (pushed.Finish() != pulled) abort();
  for (size_t i = 0; i < pulled.size(); ++i) {
    const auto& e = pulled[i];
    if (!vornlaunch::safeRelPath(e.Path) || e.Path.find('\\') != std::string::npos) abort();
    if (e.Path.find("..") != std::string::npos || e.Path.find(':') != std::string::npos) abort();
    if (i > 0 && pulled[i - 1].Path > e.Path) abort();
    // The system ends a path at its first NUL: no entry may hold one.
    if (e.Path.find('\0') != std::string::npos) abort();
    // Nor may one lead into the updater's own partial files, in any case.
    std::string key = support::FileKey(e.Path);
    std::string first = support::ToLower(key.substr(0, key.find('/')));
    if (first == vornlaunch::kPartialDir) abort();
  }
  // A saved list reads back the same; only a byte-order mark at the start of
  // the first hash is lost, as the format says.
  std::vector<vornlaunch::ManifestEntry> again =
      vornlaunch::parseManifest(support::ReadFromString(vornlaunch::formatManifest(pulled)));
  if (pulled.empty() || pulled[0].Hash.rfind("\xEF\xBB\xBF", 0) != 0) {
    if (again != pulled) abort();
  }
  return 0;
}
