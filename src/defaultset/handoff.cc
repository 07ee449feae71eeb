/*
 * Puts an encoded hand-off blob on disk below the client folder, and reduces a nation setting to
 * the 16 bits edition 3569 stores.
 */
#include "defaultset/handoff.h"

#include "support/format.h"
#include "support/fs.h"

namespace defaultset {

uint16_t nation3569(int64_t nation) {
  if (nation < 0) return nationDefault;
  // 65539 becomes 3; 65536 becomes 0, which ep3569's Marshal then writes as nationDefault.
  return static_cast<uint16_t>(nation & 0xFFFF);
}

support::Error writeHandoffBlob(std::string_view relPath, size_t wantSize, std::string_view bytes,
                                const edition::Handoff& handoff) {
  // Checked before the disk is touched, so a blob of the wrong length does not even create the
  // folder.
  if (bytes.size() != wantSize) return support::Errorf("handoff is %d bytes, want %d", bytes.size(), wantSize);
  std::string rel(relPath);
  for (char& c : rel) {
    if (c == '\\' || c == '/') c = support::kPathSeparator;
  }
  std::string path = support::JoinPath(handoff.ClientDir, rel);
  if (support::Error e = support::MakeDirs(support::DirName(path))) return support::Errorf("create System dir: %w", e);
  if (support::Error e = checkReplaceable(path)) return support::Errorf("write DefaultSet.tmp: %w", e);
  if (support::Error e = support::WriteFileAtomic(path, bytes)) return support::Errorf("write DefaultSet.tmp: %w", e);
  return support::Error();
}

}  // namespace defaultset
