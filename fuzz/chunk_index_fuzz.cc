// Chunk index parser: any site answer is refused or gives an index whose
// chunks fit the file exactly, the same whether it arrives whole or in
// pieces, that encodes back to the very bytes read; and building a file from
// such an index, whatever the site then sends, ends with the listed size or
// an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "update/chunk_index.h"
#include "update/delta_build.h"
#include "update/delta_plan.h"

namespace {

class ZeroSource : public update::DeltaSource {
 public:
  support::Error ReadAt(uint64_t, void* buf, size_t n) override {
    std::memset(buf, 0, n);
    return support::Error();
  }
};

class NullSink : public update::DeltaSink {
 public:
  support::Error Write(std::string_view bytes) override {
    written += bytes.size();
    return support::Error();
  }
  uint64_t written = 0;
};

// Sends `fill` bytes for every range, one more than asked when `extra`.
class FillFetcher : public update::RangeFetcher {
 public:
  FillFetcher(char fill, bool extra) : fill_(fill), extra_(extra) {}
  support::Error Fetch(uint64_t, uint64_t length, const Deliver& deliver) override {
    std::string piece(4096, fill_);
    uint64_t left = length + (extra_ ? 1 : 0);
    while (left > 0) {
      size_t n = left < piece.size() ? static_cast<size_t>(left) : piece.size();
      if (support::Error e = deliver(std::string_view(piece).substr(0, n))) return e;
      left -= n;
    }
    return support::Error();
  }

 private:
  char fill_;
  bool extra_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The listed size is the one the header claims, so that the fuzzer gets
  // past that check; one byte more now and then to test the check itself.
  uint64_t fileSize = 0;
  if (size >= 32) {
    for (int i = 7; i >= 0; --i) fileSize = fileSize << 8 | data[24 + i];
    if (size % 11 == 0) ++fileSize;
  }
  update::ChunkIndex whole;
  support::Error e = update::ParseChunkIndex(bytes, fileSize, "", &whole);
  update::ChunkIndexParser pushed(fileSize, "");
  size_t piece = size == 0 ? 1 : 1 + data[size - 1] % 97;
  support::Error pe;
  for (size_t i = 0; i < size && !pe; i += piece) pe = pushed.Feed(bytes.substr(i, piece));
  update::ChunkIndex pieces;
  if (!pe) pe = pushed.Finish(&pieces);
  if (e.message() != pe.message()) abort();
  if (e) {
    if (!e.Is(update::ErrBadChunkIndex)) abort();
    return 0;
  }
  if (!(pieces == whole)) abort();
  uint64_t sum = 0;
  for (size_t i = 0; i < whole.count(); ++i) {
    uint32_t n = whole.lengths[i];
    if (n == 0 || n > whole.params.max || (i + 1 < whole.count() && n < whole.params.min)) abort();
    sum += n;
  }
  if (sum != fileSize || whole.params != update::kChunkParams) abort();
  if (update::EncodeChunkIndex(whole) != bytes || size > update::MaxChunkIndexBytes(fileSize)) abort();

  if (fileSize > (1 << 20)) return 0;
  update::DeltaPlanner planner(whole);
  update::Chunker chunker(whole.params, [&](const update::Chunk& c) { planner.AddOldChunk(c); });
  chunker.Update(data, size);
  chunker.Finish();
  update::DeltaPlan plan = planner.Finish();
  if (plan.copyBytes + plan.fetchBytes != fileSize) abort();
  ZeroSource old;
  NullSink sink;
  FillFetcher site(static_cast<char>(size), size % 3 == 0);
  update::DeltaBuildResult result;
  support::Error be = update::BuildDelta(whole, plan, old, site, sink, &result);
  if (!be && (result.written != fileSize || sink.written != fileSize)) abort();
  if (be && sink.written > fileSize) abort();
  return 0;
}
