// Byte ranges of a file on the update site: the chunked update asks for the
// rows of a chunk table it lacks and for the chunks of a file it lacks.
#ifndef UPDATE_RANGE_FETCHER_H_
#define UPDATE_RANGE_FETCHER_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "support/error.h"

namespace update {

class RangeFetcher {
 public:
  using Deliver = std::function<support::Error(std::string_view bytes)>;
  virtual ~RangeFetcher() = default;
  // Gives bytes [offset, offset + length) of the file to `deliver`, in
  // order, in pieces of any size, and exactly `length` of them. An error from
  // `deliver` ends the fetch and is returned as it is. A fetcher that tries a
  // broken transfer again goes on from the first byte it has not delivered;
  // a byte delivered is never taken back.
  virtual support::Error Fetch(uint64_t offset, uint64_t length, const Deliver& deliver) = 0;
};

}  // namespace update

#endif  // UPDATE_RANGE_FETCHER_H_
