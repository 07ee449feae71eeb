// The last verified manifest (the cached copy) against the one a run has just
// fetched: the files it no longer lists, which go after a run that completed,
// and the files whose bytes a new name asks for, which are taken from the
// disk instead of the site. Both only ever act on bytes that still read as
// listed: a player's own or edited file is never moved or removed.
#ifndef UPDATE_PREVIOUS_LIST_H_
#define UPDATE_PREVIOUS_LIST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/context.h"
#include "support/error.h"
#include "support/fs.h"
#include "update/manifest.h"
#include "update/part_writer.h"

namespace update {

// The entries of `previous` whose file `current` lists under no spelling
// (support::FileKey), in the order of `previous`, each file once.
std::vector<ManifestEntry> unlistedNow(const std::vector<ManifestEntry>& previous,
                                       const std::vector<ManifestEntry>& current);

// Whether `a` and `b` promise the same bytes: size and XXH64, and the
// SHA-256 where both list one.
bool sameListedBytes(const ManifestEntry& a, const ManifestEntry& b);

// Whether `path` names one of the files the updater keeps in the client
// folder itself (its cached manifest, signature, serial, temporary copy).
bool isCacheFile(std::string_view path);

// Which files the listed paths of `entries` reach now, where they exist: a
// name that reaches one of them another way (a Windows short name, a folder
// linked into another) is that listed file, not a file of its own.
std::vector<support::FileID> listedFiles(const std::string& clientDir, const std::vector<ManifestEntry>& entries);

// Feeds the rest of `in` to `part`: written to its file when `write` is set,
// only hashed otherwise. Looks at `ctx` between blocks: its error once it
// ended. A read or write failure is returned as it is.
support::Error feedPart(const support::Context& ctx, support::File* in, PartWriter* part, bool write);

// Whether every byte `part` took or wrote is the file `e` lists: its size,
// its XXH64 and, where listed, its SHA-256. Drains `part` first.
bool partIsListed(PartWriter* part, const ManifestEntry& e);

// Whether the file at `path` holds the bytes `e` lists, read once; false
// when it cannot be read.
support::Error holdsListedBytes(const support::Context& ctx, const std::string& path, const ManifestEntry& e,
                                bool* holds);

}  // namespace update

#endif  // UPDATE_PREVIOUS_LIST_H_
