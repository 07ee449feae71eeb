/*
 * Puts a file together by walking the plan and the chunk index side by side. A chunk with a source
 * offset is read from the old file, together with its neighbours where they are adjacent there
 * too; the others come through the fetcher in ranges, and a receiver splits those bytes back into
 * chunks to hash them. Both paths end in one write step that feeds the sink and counts. The chunk
 * number, the offset in the new file and the next range advance together, which keeps the output
 * in file order.
 */
#include "update/delta_build.h"

#include <xxhash.h>

#include <algorithm>
#include <memory>

#include "support/format.h"

namespace update {

const support::Error ErrDeltaFailed = support::Error::New("the chunked update failed");

support::Error DeltaFailed(const std::string& why) { return support::Error::Wrap(why, ErrDeltaFailed); }

namespace {

// Receives one fetched range, checking each of its chunks against the index
// as its last byte arrives.
class RangeReceiver {
 public:
  // The index, the range and the write function are held by reference and must outlive the
  // receiver.
  RangeReceiver(const ChunkIndex& index, const ByteRange& range,
                const std::function<support::Error(std::string_view)>& write)
      : index_(index), range_(range), write_(write), chunk_(range.firstChunk) {
    XXH3_128bits_reset(&state_);
  }

  support::Error Deliver(std::string_view bytes) {
    // got_ never passes the range's length, so the subtraction cannot wrap. With 300 of 1000 bytes
    // received, a piece of 701 is refused before any of it is written.
    if (bytes.size() > range_.length - got_) {
      return DeltaFailed(support::Sprintf("the site sent more than the %d bytes asked for at offset %d", range_.length,
                                          range_.offset));
    }
    got_ += bytes.size();
    while (!bytes.empty()) {
      uint32_t length = index_.lengths[chunk_];
      size_t take = std::min<uint64_t>(bytes.size(), length - inChunk_);
      XXH3_128bits_update(&state_, bytes.data(), take);
      // The piece goes to the sink before its chunk's hash is known, so after a mismatch the sink
      // already holds bytes of the bad chunk.
      if (support::Error e = write_(bytes.substr(0, take))) return e;
      bytes.remove_prefix(take);
      inChunk_ += take;
      if (inChunk_ < length) continue;
      XXH128_hash_t h = XXH3_128bits_digest(&state_);
      if (Hash128{h.high64, h.low64} != index_.hashes[chunk_]) {
        return DeltaFailed(support::Sprintf("the site sent other bytes than the chunk index lists at offset %d",
                                            range_.offset + chunkStart_));
      }
      chunkStart_ += length;
      inChunk_ = 0;
      ++chunk_;
      XXH3_128bits_reset(&state_);
    }
    return support::Error();
  }

  uint64_t got() const { return got_; }

 private:
  const ChunkIndex& index_;
  const ByteRange& range_;
  const std::function<support::Error(std::string_view)>& write_;
  size_t chunk_;
  uint64_t chunkStart_ = 0;  // of the current chunk within the range
  uint64_t inChunk_ = 0;
  uint64_t got_ = 0;
  XXH3_state_t state_;
};

}  // namespace

support::Error FileDeltaSource::ReadAt(uint64_t offset, void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  // A read may return fewer bytes than asked for. offset grows by what n loses, so their sum in
  // the message stays the end of the wanted span.
  while (n > 0) {
    size_t got = 0;
    if (support::Error e = file_->ReadAt(offset, p, n, &got)) return e;
    if (got == 0)
      return DeltaFailed(
          support::Sprintf("the old file ended before offset %d: it changed while it was read", offset + n));
    p += got;
    offset += got;
    n -= got;
  }
  return support::Error();
}

support::Error BuildDelta(const ChunkIndex& index, const DeltaPlan& plan, DeltaSource& old, RangeFetcher& fetcher,
                          DeltaSink& sink, DeltaBuildResult* result,
                          const std::function<void(uint64_t written)>& progress, size_t fromChunk,
                          const std::function<support::Error()>& stop) {
  *result = DeltaBuildResult();
  // fromChunk may equal the count: nothing is left to build and the result stays zero.
  if (plan.source.size() != index.count() || fromChunk > index.count()) {
    return support::Error::New("the plan is not one of this chunk index");
  }
  // Bytes count once the sink has taken them. The total starts at zero in this call, so it leaves
  // out the chunks before fromChunk.
  std::function<support::Error(std::string_view)> write = [&](std::string_view bytes) {
    if (support::Error e = sink.Write(bytes)) return e;
    result->written += bytes.size();
    if (progress) progress(result->written);
    return support::Error();
  };
  std::unique_ptr<char[]> buf;
  size_t next = 0;      // the next range of plan.fetches
  uint64_t offset = 0;  // of chunk i in the new file
  for (size_t i = 0; i < fromChunk; ++i) offset += index.lengths[i];
  while (next < plan.fetches.size() && plan.fetches[next].firstChunk + plan.fetches[next].chunks <= fromChunk) ++next;
  for (size_t i = fromChunk; i < index.count();) {
    if (plan.source[i] != DeltaPlan::kFetch) {
      // A file of gigabytes copied from its old version takes long without
      // a single request that could see the run end.
      if (stop) {
        if (support::Error e = stop()) return e;
      }
      // The chunks that follow each other in the old file too, in one read.
      const size_t bufSize = std::max<size_t>(kDeltaReadBlock, index.params.max);
      // The block grows while the next chunk lies right behind it in the old file: chunks of 5000
      // and 6000 bytes with sources 100 and 5100 join, since 100 + 5000 = 5100. The buffer holds
      // at least params.max bytes, so chunk i itself fits and the loop advances.
      size_t end = i;
      uint64_t length = 0;
      while (end < index.count() && plan.source[end] != DeltaPlan::kFetch &&
             plan.source[end] == plan.source[i] + length && length + index.lengths[end] <= bufSize) {
        length += index.lengths[end++];
      }
      if (!buf) buf.reset(new char[bufSize]);
      if (support::Error e = old.ReadAt(plan.source[i], buf.get(), length)) return e;
      std::string_view bytes(buf.get(), length);
      // The whole block is checked before any of it is written, unlike a fetched piece.
      for (size_t k = i, at = 0; k < end; at += index.lengths[k++]) {
        if (HashBytes(bytes.substr(at, index.lengths[k])) != index.hashes[k]) {
          return DeltaFailed(support::Sprintf("the old file changed while it was read (at offset %d)", plan.source[k]));
        }
      }
      if (support::Error e = write(bytes)) return e;
      result->copied += length;
      offset += length;
      i = end;
      continue;
    }
    if (next >= plan.fetches.size() || plan.fetches[next].firstChunk > i ||
        plan.fetches[next].firstChunk + plan.fetches[next].chunks <= i) {
      return support::Error::New("the plan is not one of this chunk index");
    }
    // A build that goes on from a partial file may start inside a range.
    ByteRange range = plan.fetches[next++];
    if (range.firstChunk < i) {
      // For a range at 100000 of 50000 bytes, chunks 10 to 14, resumed at chunk 12 with offset
      // 118000, skip is 18000 and the request becomes 32000 bytes at 118000, chunks 12 to 14.
      uint64_t skip = offset - range.offset;
      range = ByteRange{offset, range.length - skip, static_cast<uint32_t>(i),
                        range.chunks - (static_cast<uint32_t>(i) - range.firstChunk)};
    }
    RangeReceiver receiver(index, range, write);
    if (support::Error e = fetcher.Fetch(range.offset, range.length,
                                         [&](std::string_view bytes) { return receiver.Deliver(bytes); })) {
      return e;
    }
    // Deliver catches surplus bytes as they come; a short answer shows only once Fetch has
    // returned.
    if (receiver.got() != range.length) {
      return DeltaFailed(support::Sprintf("the site sent %d of the %d bytes asked for at offset %d", receiver.got(),
                                          range.length, range.offset));
    }
    result->fetched += range.length;
    offset += range.length;
    i += range.chunks;
  }
  return support::Error();
}

}  // namespace update
