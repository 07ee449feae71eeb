// Putting a hand-off file on disk, shared by the four edition writers.
#ifndef DEFAULTSET_HANDOFF_H_
#define DEFAULTSET_HANDOFF_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "edition/edition.h"
#include "support/error.h"

namespace defaultset {

// Below the client folder; '\\' stands for the platform's separator.
inline constexpr const char* handoffRelPath = "System\\DefaultSet.tmp";

// The region edition 3569 writes when the settings name none (or 0).
inline constexpr uint16_t nationDefault = 3;

// A negative nation is the default region; otherwise only the low 16 bits count.
uint16_t nation3569(int64_t nation);

// Writes `bytes` to ClientDir/relPath when they are exactly `wantSize` long.
// The file is replaced whole or not at all, so the client never reads a short
// or mixed file, even after a failed or interrupted launch.
support::Error writeHandoffBlob(std::string_view relPath, size_t wantSize, std::string_view bytes,
                                const edition::Handoff& handoff);

// Fails the way opening an existing `path` for writing fails (read-only,
// access denied, a folder in the way); a missing file is fine. A rename would
// otherwise silently replace a file the player marked read-only.
support::Error checkReplaceable(const std::string& path);

}  // namespace defaultset

#endif  // DEFAULTSET_HANDOFF_H_
