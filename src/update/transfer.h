// What every way of filling a partial file shares, whole transfers and
// chunked builds alike: its label and the writer that batches its writes.
#ifndef UPDATE_TRANSFER_H_
#define UPDATE_TRANSFER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/fs.h"
#include "update/patcher.h"

namespace update {

// "<part>.info" labels the partial file "<part>".
inline constexpr std::string_view kLabelExt = ".info";

// What "<part>.info" holds: the digest and size the partial file belongs
// to, and its SHA-256 when one is listed (a label without it, as older
// launchers wrote, then never matches: the SHA-256 must cover every byte).
// A partial file is a prefix of the listed file however it was filled, so a
// later try may go on with either way.
std::string partLabel(const transferTarget& t);

// HTTP stacks hand over bodies in pieces of 16 KiB or less; writing them in
// larger blocks saves most of the system calls.
inline constexpr size_t kWriteBlock = 256 * 1024;

// Collects small writes into blocks of kWriteBlock.
class blockWriter {
 public:
  explicit blockWriter(support::File* f) : f_(f) {}
  support::Error Write(std::string_view data) {
    if (buf_.size() + data.size() > kWriteBlock) {
      if (support::Error e = Flush()) return e;
    }
    if (data.size() >= kWriteBlock) return f_->Write(data);
    if (buf_.capacity() < kWriteBlock) buf_.reserve(kWriteBlock);
    buf_.append(data);
    return support::Error();
  }
  support::Error Flush() {
    support::Error e = buf_.empty() ? support::Error() : f_->Write(buf_);
    buf_.clear();
    return e;
  }

 private:
  support::File* f_;
  std::string buf_;
};

}  // namespace update

#endif  // UPDATE_TRANSFER_H_
