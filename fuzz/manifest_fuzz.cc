// Manifest parser: any site answer must give sorted entries whose paths stay
// inside the client folder and out of the updater's own partial files, the same whether it is read from a file or fed
// in pieces as an HTTP body, and that survive a save and a second parse. A
// text over a bound (a line, the bytes, the entries) gives no entries at all,
// both ways alike; small bounds let the short inputs of a fuzzer reach them.
// A strong digest is either a well-formed SHA-256 or none, and what a keyed
// launcher asks of a signed list holds of every list it takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/fs.h"
#include "support/linereader.h"
#include "support/sha256.h"
#include "support/strings.h"
#include "update/manifest.h"
#include "update/signed_manifest.h"

namespace {

// Whether every line of `text` (its line end included) fits `limit`.
bool linesFit(std::string_view text, size_t limit) {
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    // A last line without its line end must stay one byte short of the limit.
    if (end - start > limit || (nl == std::string_view::npos && end - start >= limit)) return false;
    start = end;
  }
  return true;
}

void check(std::string_view text, size_t piece, const update::manifestLimits& limits) {
  support::Error pulledErr;
  std::vector<update::ManifestEntry> pulled = update::parseManifest(support::ReadFromString(text), &pulledErr, limits);
  update::manifestParser pushed(limits);
  for (size_t i = 0; i < text.size(); i += piece) pushed.Feed(text.substr(i, piece));
  if (pushed.Finish() != pulled || pushed.err().message() != pulledErr.message()) abort();
  if (pulledErr) {
    if (!pulled.empty()) abort();
    return;
  }
  // Read whole: then it kept every bound.
  if (text.size() > limits.bytes || pulled.size() > limits.entries || !linesFit(text, limits.line)) abort();
  for (size_t i = 0; i < pulled.size(); ++i) {
    const auto& e = pulled[i];
    if (!update::safeRelPath(e.Path) || e.Path.find('\\') != std::string::npos) abort();
    if (e.Path.find("..") != std::string::npos || e.Path.find(':') != std::string::npos) abort();
    if (i > 0 && pulled[i - 1].Path > e.Path) abort();
    // The system ends a path at its first NUL: no entry may hold one.
    if (e.Path.find('\0') != std::string::npos) abort();
    // Nor may one lead into the updater's own partial files, in any case.
    std::string key = support::FileKey(e.Path);
    std::string first = support::ToLower(key.substr(0, key.find('/')));
    if (first == update::kPartialDir) abort();
    if (!e.Sha256.empty() && !support::IsSha256Hex(e.Sha256)) abort();
  }
  for (auto kind : {update::listKind::client, update::listKind::launcher}) {
    int64_t serial = -1;
    if (update::checkSignedList(text, pulled, kind, &serial)) continue;
    // Taken: a serial in range, never as the other kind, a SHA-256 on every file.
    auto other = kind == update::listKind::client ? update::listKind::launcher : update::listKind::client;
    int64_t ignored = -1;
    if (serial < 0 || !update::checkSignedList(text, pulled, other, &ignored)) abort();
    for (const auto& e : pulled) {
      if (e.Sha256.empty()) abort();
    }
    // The head a publisher writes reads back as the same serial.
    int64_t again = -1;
    if (update::readListSerial(update::signedListHead(kind, serial), &again) || again != serial) abort();
  }
  // A saved list reads back the same; only a byte-order mark at the start of
  // the first hash is lost, as the format says.
  support::Error againErr;
  std::vector<update::ManifestEntry> again =
      update::parseManifest(support::ReadFromString(update::formatManifest(pulled)), &againErr);
  if (againErr) abort();
  if (pulled.empty() || pulled[0].Hash.rfind("\xEF\xBB\xBF", 0) != 0) {
    if (again != pulled) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t piece = size == 0 ? 1 : 1 + data[0] % 97;
  check(text, piece, update::manifestLimits());
  update::manifestLimits small;
  small.line = 48;
  small.bytes = 2000;
  small.entries = 6;
  check(text, piece, small);
  return 0;
}
