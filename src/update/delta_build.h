// Builds the new version of a file from its plan: chunks the old file has
// are copied from it, the others are fetched from the site, in file order,
// into one output stream. Every byte is checked on its way: a copied chunk is
// hashed again as it is read (the old file may change meanwhile) and a
// fetched chunk as it arrives; the sink digests all the bytes written, for
// the caller to compare with the manifest before anything is installed.
#ifndef UPDATE_DELTA_BUILD_H_
#define UPDATE_DELTA_BUILD_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/fs.h"
#include "update/chunk_index.h"
#include "update/delta_plan.h"
#include "update/range_fetcher.h"

namespace update {

// The cause of every failure of the chunked path that a whole-file download
// mends: an old file that changed, a site that sent other bytes than the
// index lists, or too many or too few of them.
extern const support::Error ErrDeltaFailed;
// `why`, with ErrDeltaFailed as its cause.
support::Error DeltaFailed(const std::string& why);

// The old file, read at any offset.
class DeltaSource {
 public:
  virtual ~DeltaSource() = default;
  // Reads exactly `n` bytes at `offset`; fewer is an error.
  virtual support::Error ReadAt(uint64_t offset, void* buf, size_t n) = 0;
};

// An open file as the old file. Bytes missing at its end (a file that
// shrank while it was read) fail with ErrDeltaFailed.
class FileDeltaSource : public DeltaSource {
 public:
  explicit FileDeltaSource(support::File* file) : file_(file) {}
  support::Error ReadAt(uint64_t offset, void* buf, size_t n) override;

 private:
  support::File* file_;
};

// Where the new file's bytes go, in order (the ".part" file).
class DeltaSink {
 public:
  virtual ~DeltaSink() = default;
  virtual support::Error Write(std::string_view bytes) = 0;
};

inline constexpr size_t kDeltaReadBlock = 256 << 10;

struct DeltaBuildResult {
  uint64_t written = 0;
  uint64_t copied = 0;
  uint64_t fetched = 0;
};

// Writes the file `index` describes into `sink` following `plan`, from
// chunk `fromChunk` on (the sink holds the chunks before it: a build that
// goes on from a partial file). `progress`, when given, hears the bytes
// written so far after every chunk or piece. Errors of `old`, `fetcher` and
// `sink` are returned as they are; bytes that are not the ones the index
// lists end it with ErrDeltaFailed. Chunks the old file holds one after
// another are read together, up to kDeltaReadBlock bytes at a time; before
// each such block `stop`, when given, may end the build with its error.
support::Error BuildDelta(const ChunkIndex& index, const DeltaPlan& plan, DeltaSource& old, RangeFetcher& fetcher,
                          DeltaSink& sink, DeltaBuildResult* result,
                          const std::function<void(uint64_t written)>& progress = nullptr, size_t fromChunk = 0,
                          const std::function<support::Error()>& stop = nullptr);

}  // namespace update

#endif  // UPDATE_DELTA_BUILD_H_
