#include "update/delta_update.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/format.h"
#include "update/chunk_index.h"
#include "update/delta_build.h"
#include "update/delta_index.h"
#include "update/delta_plan.h"
#include "update/file_hash.h"
#include "update/http_range_fetcher.h"
#include "update/part_writer.h"
#include "update/partial_file.h"
#include "update/retry_policy.h"
#include "update/transfer.h"

namespace update {

struct chunkedFile {
  enum class step { untried, planned, off };
  step at = step::untried;
  ChunkIndex index;
  DeltaPlan plan;
  // The retries of its requests, apart from those of a whole transfer that
  // may follow.
  tries t;
};

namespace {

// Why a file with an index is fetched whole all the same.
const support::Error errUnshared = support::Error::New("the old file shares no chunk with the new one");

// Whether a chunked update of `t` may save anything: its index is found by
// the SHA-256, and below the size of an index the whole file costs less.
bool chunkable(const transferTarget& t) {
  if (t.sha256.empty() || t.size < static_cast<int64_t>(kChunkIndexMinFileSize) || t.localAbsent) return false;
  support::File f;
  return !support::File::OpenRead(t.local, &f);
}

// Chunks and groups the old file, looking at `ctx` between blocks. Its first
// kMaxChunkIndexChunks chunks at most: memory stays bounded whatever its size.
support::Error chunkOld(const support::Context& ctx, const std::string& path, OldFileChunks* out) {
  std::vector<Chunk> chunks;
  if (support::Error e = ChunkFileInTwo(
          path, kChunkParams, kMaxChunkIndexChunks, [&] { return ctx.Err(); }, &chunks)) {
    return e;
  }
  *out = GroupOldChunks(std::move(chunks));
  return support::Error();
}

// Whether sample windows of the old file share a group with `head`; true
// without reading anything when the file is chunked whole at once anyway.
// When none does, `windows` keeps their chunks for a match chunk by chunk.
support::Error sampleOld(const support::Context& ctx, const std::string& path, const ChunkIndexHead& head, bool* common,
                         std::vector<std::vector<Chunk>>* windows) {
  *common = true;
  windows->clear();
  support::File f;
  uint64_t size = 0;
  if (support::Error e = support::File::OpenRead(path, &f)) return e;
  if (support::Error e = f.Size(&size)) return e;
  std::vector<FileWindow> samples = OldFileSamples(size);
  if (samples.empty()) return support::Error();
  std::unique_ptr<char[]> buf(new char[kHashChunk]);
  // The first window that shares a group ends the sampling: a real update
  // usually costs one window.
  for (const FileWindow& window : samples) {
    windows->emplace_back();
    std::vector<Chunk>& chunks = windows->back();
    Chunker chunker(kChunkParams, [&](const Chunk& c) { chunks.push_back(c); });
    for (uint64_t at = window.offset, end = at + window.length; at < end;) {
      if (support::Error e = ctx.Err()) return e;
      size_t got = 0;
      if (support::Error e = f.ReadAt(at, buf.get(), std::min<uint64_t>(kHashChunk, end - at), &got)) return e;
      if (got == 0) break;
      chunker.Update(buf.get(), got);
      at += got;
    }
    chunker.Finish();
    if (SharesAGroup(head, {chunks})) {
      windows->clear();
      return support::Error();
    }
  }
  *common = false;
  return support::Error();
}

// The partial file as the build writes it, with the digests of every byte.
class partSink : public DeltaSink {
 public:
  explicit partSink(support::File* f) : part_(f) {}
  support::Error Write(std::string_view bytes) override { return part_.Write(bytes); }
  PartWriter& part() { return part_; }

 private:
  PartWriter part_;
};

}  // namespace

bool chunkedUpdate::retry(const support::Context& ctx, const transferTarget& t, chunkedFile* c, const attempt& failed) {
  return again_(ctx, t.name, &c->t, failed);
}

support::Error chunkedUpdate::plan(const support::Context& ctx, const transferTarget& t, chunkedFile* c, bool* silent) {
  *silent = false;
  const std::string headURL = baseURL_ + "/" + std::string(kChunkIndexDir) + ChunkIndexName(t.sha256);
  const std::string tableURL = baseURL_ + "/" + std::string(kChunkIndexDir) + ChunkTableName(t.sha256);
  const uint64_t size = static_cast<uint64_t>(t.size);

  // The head, fetched whole (it is small) with the retries of any request.
  ChunkIndexHead head;
  for (;;) {
    ChunkIndexHeadParser parser(size, t.sha256);
    bool missing = false;
    attempt refused;
    support::Error e = client_().Fetch(
        ctx, headURL, support::HttpClient::Request(),
        [&](const support::HttpClient::Response& r) {
          if (r.status == 404) {
            missing = true;
            return support::Error::New("no chunk index");
          }
          if (r.status != 200) {
            refused = statusFailure(support::Errorf("chunk index: GET %s: the server answered %d", headURL, r.status),
                                    r.status, r.retry_after);
            return refused.err;
          }
          if (r.content_length >= 0 && static_cast<uint64_t>(r.content_length) > MaxChunkIndexHeadBytes(size)) {
            refused.err = support::Error::Wrap(
                support::Sprintf("chunk index: the head is %d bytes, more than a file of %d bytes can have",
                                 r.content_length, size),
                ErrBadChunkIndex);
            return refused.err;
          }
          return support::Error();
        },
        [&](std::string_view body) {
          *transferred_ += static_cast<int64_t>(body.size());
          if (support::Error pe = parser.Feed(body)) {
            refused.err = pe;
            return pe;
          }
          return support::Error();
        });
    if (missing) {
      // A site without indexes: the whole file, as before there were any.
      *silent = true;
      return support::Error::New("no chunk index");
    }
    attempt a;
    if (refused.err) {
      a = refused;
    } else if (e) {
      a = transportFailure(ctx, support::Errorf("chunk index: %w", e), e);
    } else if (support::Error pe = parser.Finish(&head)) {
      a.err = pe;
    } else {
      break;
    }
    if (a.kind != failKind::transient || !retry(ctx, t, c, a)) return a.err;
  }

  HttpRangeFetcher table(
      client_(), ctx, tableURL, head.chunks * kChunkRowSize,
      [&](const attempt& failed) { return retry(ctx, t, c, failed); },
      [&](uint64_t n) { *transferred_ += static_cast<int64_t>(n); });
  // Small edits spread closer than a group (about 750 KiB) leave no group
  // whole, yet keep most chunks: before giving up on the old file, its chunks
  // are matched one by one against the whole table, about 0.1 % of the file.
  bool common = true;
  bool complete = false;
  std::vector<std::vector<Chunk>> windows;
  if (support::Error e = sampleOld(ctx, t.local, head, &common, &windows))
    return support::Errorf("read the old %s: %w", t.name, e);
  if (!common) {
    if (support::Error e = CompleteChunkIndex(head, OldFileChunks(), AllRows(head), table, &c->index)) return e;
    // No sample shares a chunk either: the rest of the old file is not read.
    if (!SharesAChunk(c->index, windows)) return errUnshared;
    complete = true;
  }
  OldFileChunks old;
  if (support::Error e = chunkOld(ctx, t.local, &old)) return support::Errorf("read the old %s: %w", t.name, e);
  if (!complete) {
    if (support::Error e = CompleteChunkIndex(head, old, FindIndexNeeds(head, old), table, &c->index)) return e;
  }
  c->plan = PlanAgainst(c->index, old);
  if (c->plan.copyBytes == 0) return errUnshared;
  return support::Error();
}

attempt chunkedUpdate::once(const support::Context& ctx, const transferTarget& t, tryMode mode,
                            std::shared_ptr<chunkedFile>* chunked, int64_t* shown,
                            const std::function<void(int64_t)>& onBytes, const std::function<void(int64_t)>& onTotal) {
  if (!*chunked) {
    *chunked = std::make_shared<chunkedFile>();
    if (mode.whole || !chunkable(t)) (*chunked)->at = chunkedFile::step::off;
  }
  chunkedFile* c = chunked->get();
  if (c->at != chunkedFile::step::off && !mode.whole) {
    bool fromZero = false;
    if (std::optional<attempt> a = build(ctx, t, c, shown, onBytes, onTotal, &fromZero)) return *a;
    mode.whole = fromZero;
  }
  return whole_->once(ctx, t, mode, shown, onBytes);
}

std::optional<attempt> chunkedUpdate::build(const support::Context& ctx, const transferTarget& t, chunkedFile* c,
                                            int64_t* shown, const std::function<void(int64_t)>& onBytes,
                                            const std::function<void(int64_t)>& onTotal, bool* fromZero) {
  const uint64_t size = static_cast<uint64_t>(t.size);
  *fromZero = false;
  checkedPart checked(t);
  support::File file;
  auto dropPart = [&] {
    file.Close();
    checked.drop();
  };
  // The whole file from now on; one line says why, unless nothing went wrong.
  auto fallBack = [&](const support::Error& why, bool silent, bool drop) -> std::optional<attempt> {
    if (c->at == chunkedFile::step::planned) onTotal(t.size - static_cast<int64_t>(c->plan.fetchBytes));
    c->at = chunkedFile::step::off;
    c->index = ChunkIndex();
    c->plan = DeltaPlan();
    if (drop) dropPart();
    *fromZero = drop;
    if (!silent) notice_(support::Sprintf("Downloading %s whole: %v", t.name, why));
    return std::nullopt;
  };
  auto ended = [&](const support::Error& e) {
    attempt a;
    a.err = support::Errorf("download %s: %w", t.name, e);
    return a;
  };

  if (c->at == chunkedFile::step::untried) {
    bool silent = false;
    if (support::Error e = plan(ctx, t, c, &silent)) {
      if (ctx.Done()) return ended(e);
      return fallBack(e, silent, false);
    }
    c->at = chunkedFile::step::planned;
    onTotal(static_cast<int64_t>(c->plan.fetchBytes) - t.size);
  }
  const ChunkIndex& index = c->index;
  const DeltaPlan& plan = c->plan;

  // A partial file of this version goes on from its last whole chunk that
  // matches the index, however it was filled; anything after it is cut off.
  partSink sink(&file);
  PartWriter& part = sink.part();
  size_t fromChunk = 0;
  uint64_t fetchedBefore = 0;  // bytes of ranges among the chunks kept
  if (checked.labelMatches() && !support::File::OpenReadWrite(t.part, &file)) {
    std::unique_ptr<char[]> buf(new char[index.params.max]);
    uint64_t at = 0;
    for (; fromChunk < index.count() && !ctx.Done(); ++fromChunk) {
      uint32_t length = index.lengths[fromChunk];
      size_t got = 0;
      if (file.ReadAt(at, buf.get(), length, &got) || got != length) break;
      std::string_view bytes(buf.get(), length);
      if (HashBytes(bytes) != index.hashes[fromChunk]) break;
      part.Take(bytes);
      if (plan.source[fromChunk] == DeltaPlan::kFetch) fetchedBefore += length;
      at += length;
    }
    // The scan of a large partial file takes long too; what it did not reach
    // stays for the next run.
    if (ctx.Done()) return ended(ctx.Err());
    if (file.Truncate(at)) file.Close();
  }
  if (!file.is_open()) {
    file.Close();
    part.Reset();
    fromChunk = 0;
    fetchedBefore = 0;
    support::Error le = checked.start();
    if (!le) le = checked.create(&file);
    if (le) return fallBack(support::Errorf("create %s: %w", t.name, le), false, true);
  }

  uint64_t fetchedNow = 0;
  auto progress = [&](uint64_t fetched) {
    auto pos = static_cast<int64_t>(fetched);
    if (pos <= *shown) return;
    if (onBytes) onBytes(pos - *shown);
    *shown = pos;
  };
  progress(fetchedBefore);

  support::File oldFile;
  support::Error built = support::File::OpenRead(t.local, &oldFile);
  if (!built) {
    FileDeltaSource old(&oldFile);
    HttpRangeFetcher site(
        client_(), ctx, t.url, size, [&](const attempt& failed) { return retry(ctx, t, c, failed); },
        [&](uint64_t n) {
          *transferred_ += static_cast<int64_t>(n);
          fetchedNow += n;
          progress(fetchedBefore + fetchedNow);
        });
    DeltaBuildResult result;
    built = BuildDelta(index, plan, old, site, sink, &result, nullptr, fromChunk, [&] { return ctx.Err(); });
  }
  oldFile.Close();
  support::Error flushed = part.Flush();
  support::Error closed = file.Close();
  if (built && ctx.Done()) {
    // The run ends: what verified so far stays for the next one.
    return ended(built);
  }
  if (built) {
    // Bytes that are not the listed ones go; a prefix broken off by the
    // network may serve the whole transfer.
    bool bad = built.Is(ErrDeltaFailed) || built.Is(ErrBadChunkIndex) || flushed || closed;
    return fallBack(built, false, bad);
  }
  if (flushed || closed) return fallBack(flushed ? flushed : closed, false, true);

  bool other = false;
  if (checked.verify(&part, &other)) {
    return fallBack(support::Errorf("the chunked build of %s did not match its digests", t.name), false, true);
  }
  if (support::Error re = checked.install()) {
    dropPart();
    attempt a;
    a.err = support::Errorf("replace %s: %w", t.name, re);
    return a;
  }
  return attempt();
}

}  // namespace update
