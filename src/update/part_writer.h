// The partial file of a chunked build as it is written, with the digests the
// result is checked against before it is installed: XXH64 on the writer's
// thread and SHA-256, the costliest of the work, on a thread of its own a few
// blocks behind, so that a build runs at the pace of the slower of the two
// rather than of their sum. Memory: kPartBlocks blocks of kPartBlock bytes.
#ifndef UPDATE_PART_WRITER_H_
#define UPDATE_PART_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/fs.h"

namespace update {

inline constexpr size_t kPartBlock = 256 << 10;
inline constexpr size_t kPartBlocks = 4;

class PartWriter {
 public:
  // `file` must outlive the writer.
  explicit PartWriter(support::File* file);
  ~PartWriter();
  PartWriter(const PartWriter&) = delete;
  PartWriter& operator=(const PartWriter&) = delete;

  // Appends `bytes` to the file (in blocks: Flush writes the last one).
  support::Error Write(std::string_view bytes);
  // Bytes already in the file before those written: only hashed.
  void Take(std::string_view bytes);
  // Forgets every byte taken or written: the file starts again from zero.
  void Reset();
  // Writes what is held back and waits until the digests cover every byte.
  // The first error of a write, if any.
  support::Error Flush();

  uint64_t size() const;
  // Of every byte taken or written; after Flush.
  std::string xxh64() const;
  support::Error sha256(std::string* hex);

 private:
  struct impl;
  std::unique_ptr<impl> p_;
};

}  // namespace update

#endif  // UPDATE_PART_WRITER_H_
