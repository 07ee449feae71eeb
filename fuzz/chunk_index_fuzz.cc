// Chunk index readers: any head a site sends is refused or gives groups that
// add up to the chunks and bytes it lists, the same whether it arrives whole
// or in pieces; any chunk table rows then either check out against the head
// or are refused; and building a file from the result, whatever the site and
// the old file hold, ends with the listed size or an error.
//
// Input: two bytes giving the head's length, the head, then the chunk table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "update/chunk_index.h"
#include "update/delta_build.h"
#include "update/delta_index.h"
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

// Serves `file`, cut short where it ends, or `fill` bytes past it.
class BytesFetcher : public update::RangeFetcher {
 public:
  BytesFetcher(std::string_view file, bool pad) : file_(file), pad_(pad) {}
  support::Error Fetch(uint64_t offset, uint64_t length, const Deliver& deliver) override {
    std::string_view have = offset < file_.size() ? file_.substr(offset, length) : std::string_view();
    if (support::Error e = deliver(have)) return e;
    std::string fill(4096, '\x5a');
    for (uint64_t left = pad_ ? length - have.size() : 0; left > 0;) {
      size_t n = left < fill.size() ? static_cast<size_t>(left) : fill.size();
      if (support::Error e = deliver(std::string_view(fill).substr(0, n))) return e;
      left -= n;
    }
    return support::Error();
  }

 private:
  std::string_view file_;
  bool pad_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t headSize = std::min<size_t>(data[0] | size_t{data[1]} << 8, size - 2);
  std::string_view head(reinterpret_cast<const char*>(data) + 2, headSize);
  std::string_view table(reinterpret_cast<const char*>(data) + 2 + headSize, size - 2 - headSize);
  // The listed size is the one the header claims, so that the fuzzer gets
  // past that check; one byte more now and then to test the check itself.
  uint64_t fileSize = 0;
  if (head.size() >= 32) {
    for (int i = 7; i >= 0; --i) fileSize = fileSize << 8 | static_cast<uint8_t>(head[24 + i]);
    if (size % 11 == 0) ++fileSize;
  }

  update::ChunkIndexHead whole;
  support::Error e = update::ParseChunkIndexHead(head, fileSize, "", &whole);
  update::ChunkIndexHeadParser pushed(fileSize, "");
  size_t piece = 1 + data[size - 1] % 97;
  support::Error pe;
  for (size_t i = 0; i < head.size() && !pe; i += piece) pe = pushed.Feed(head.substr(i, piece));
  update::ChunkIndexHead pieces;
  if (!pe) pe = pushed.Finish(&pieces);
  if (e.message() != pe.message()) abort();
  if (e) {
    if (!e.Is(update::ErrBadChunkIndex)) abort();
    return 0;
  }
  if (!(pieces == whole) || whole.params != update::kChunkParams) abort();
  if (head.size() > update::MaxChunkIndexHeadBytes(fileSize)) abort();
  uint64_t chunks = 0, bytes = 0;
  for (const update::ChunkGroup& g : whole.groups) {
    if (g.chunks == 0 || g.chunks > update::kGroupMaxChunks) abort();
    chunks += g.chunks;
    bytes += g.bytes;
  }
  if (chunks != whole.chunks || bytes != fileSize || chunks > update::MaxChunkCount(fileSize)) abort();

  // The old file: the table's own bytes, so that some groups may be found in it.
  std::vector<update::Chunk> oldChunks;
  update::Chunker chunker(whole.params, [&](const update::Chunk& c) { oldChunks.push_back(c); });
  chunker.Update(table.data(), table.size());
  chunker.Finish();
  update::OldFileChunks old = update::GroupOldChunks(std::move(oldChunks));
  update::IndexNeeds needs = update::FindIndexNeeds(whole, old);
  BytesFetcher site(table, size % 3 == 0);
  update::ChunkIndex index;
  support::Error ce = update::CompleteChunkIndex(whole, old, needs, site, &index);
  if (ce) {
    if (!ce.Is(update::ErrBadChunkIndex)) abort();
    return 0;
  }
  uint64_t sum = 0;
  for (size_t i = 0; i < index.count(); ++i) {
    uint32_t n = index.lengths[i];
    if (n == 0 || n > index.params.max || (i + 1 < index.count() && n < index.params.min)) abort();
    sum += n;
  }
  if (sum != fileSize || index.count() != whole.chunks) abort();

  if (fileSize > (1 << 20)) return 0;
  update::DeltaPlan plan = update::PlanAgainst(index, old);
  if (plan.copyBytes + plan.fetchBytes != fileSize) abort();
  ZeroSource source;
  NullSink sink;
  BytesFetcher file(table, true);
  update::DeltaBuildResult result;
  support::Error be = update::BuildDelta(index, plan, source, file, sink, &result);
  if (!be && (result.written != fileSize || sink.written != fileSize)) abort();
  if (be && sink.written > fileSize) abort();
  return 0;
}
