// The one way a file reaches the client folder, whether it is downloaded,
// built from chunks or taken from the disk: its partial file, labelled with
// the file it is a prefix of, hashed while it is written and put in place
// only when its size and digests are the listed ones. The label, the check,
// the refusal of the launcher's own files and the rename over the old file
// live here, for every way of filling a partial file alike.
#ifndef UPDATE_PARTIAL_FILE_H_
#define UPDATE_PARTIAL_FILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/fs.h"
#include "support/sha256.h"
#include "update/part_writer.h"
#include "update/partial_names.h"
#include "xxhash.h"

namespace update {

// A partial file's name ends in the first, its label's in the second.
inline constexpr const char kPartExt[] = ".part";
inline constexpr const char kPartInfoSuffix[] = ".part.info";
// "<part>.info" labels the partial file "<part>".
inline constexpr std::string_view kLabelExt = ".info";

// Where the partial download of the listed `path` is kept, relative to the
// folder being updated: "_partial/<XXH64 of its file key>.part", unless
// another path of the same run has that name (then the next `seed` decides).
// Its label is the same path with ".info" added.
std::string partialFile(std::string_view path, uint64_t seed = 0);

// One file to fetch, verify while it arrives and move into place.
struct transferTarget {
  std::string name;  // for messages
  std::string url;
  std::string local;  // where it goes
  std::string hash;   // the digest text it must have
  int64_t size = 0;   // its exact size; more is never accepted
  std::string part;   // holds it meanwhile, labelled by "<part>.info"
  // The SHA-256 it must have as well; empty when none is listed.
  std::string sha256;
  // What the run knows of the folder of partial files; none: every name is looked for.
  partialNames* partials = nullptr;
  // The run found no file at `local`: there is nothing old to look at.
  bool localAbsent = false;
  // The client folder `local` is in, whose launcher's own files it must
  // never replace (own_files.h); empty for the launcher's own program.
  std::string clientDir;
};

// "verification failed for <name> (expected <want>, got <got>)"
support::Error verificationFailed(const std::string& name, const std::string& want, const std::string& got);

// Whether the bytes `w` took or wrote, `name`'s, are `size` bytes with the
// digest `hash` and, where one is listed, the SHA-256 `sha256`. Drains `w`
// first. `other` tells a mismatch (bytes other than the listed ones) from a
// failure to write or hash them.
support::Error checkListed(const std::string& name, PartWriter* w, int64_t size, const std::string& hash,
                           const std::string& sha256, bool* other);

// The partial file of one target, whatever fills it.
class checkedPart {
 public:
  // `t` must outlive the partial file.
  explicit checkedPart(const transferTarget& t);
  checkedPart(const checkedPart&) = delete;
  checkedPart& operator=(const checkedPart&) = delete;

  const std::string& path() const { return t_.part; }
  const std::string& labelPath() const { return info_; }

  // What the label holds: the digest and size the partial file belongs to,
  // and its SHA-256 when one is listed (a label without it, as older
  // launchers wrote, then never matches: the SHA-256 must cover every byte).
  // A partial file is a prefix of the listed file however it was filled, so
  // a later try may go on with either way.
  std::string label() const;
  // Whether the partial file (or label) `path` may be there to look at.
  bool mayExist(const std::string& path) const { return !t_.partials || t_.partials->mayExist(path); }
  // Whether the label on disk says the partial file is a prefix of this
  // version: only then may a try go on from its bytes.
  bool labelMatches() const;

  // Starts the partial file afresh: what an earlier try left goes, and the
  // label is written before any byte, for a ".part" without its label is
  // never resumed.
  support::Error start();
  // The two halves of start, for a writer that labels its partial file only
  // once bytes are about to reach it.
  void clear();
  support::Error writeLabel();
  // Creates the partial file, and its folder when that is missing.
  support::Error create(support::File* f) const;

  // The digests of a writer that hashes on its own thread (the download):
  // every byte of the partial file in order, from the first.
  void hash(std::string_view bytes);
  void restartDigests();
  // Whether the bytes hash() saw are the listed ones: their XXH64 first,
  // then, where one is listed, their SHA-256. `other` as checkListed.
  support::Error verifyHashed(bool* other);
  // The same of the bytes a PartWriter took or wrote, their size included.
  support::Error verify(PartWriter* w, bool* other) const;

  // Puts the verified partial file in place: one rename over the old file,
  // so there is never a moment without the file. Refused with ErrOwnFile,
  // and nothing changed, where a name the run found free now reaches one of
  // the launcher's own files. Its label goes once it is in place (`labelled`:
  // a file that arrived whole has none). On failure the partial file stays
  // for the caller to drop or keep.
  support::Error install(bool labelled = true);
  // Removes the partial file and, when `labelled`, its label.
  void drop(bool labelled = true);

 private:
  const transferTarget& t_;
  const std::string info_;
  XXH64_state_t xxh_;
  // Fed only when a SHA-256 is listed: a plain list costs what it always did.
  std::optional<support::Sha256> strong_;
};

}  // namespace update

#endif  // UPDATE_PARTIAL_FILE_H_
