/*
 * Takes pairs of old and new file through the chunked update: the new file's index is encoded, its
 * head matched against the old file's groups, the missing rows fetched, a plan made and the new
 * file rebuilt from it. planOf covers the way up to the plan, and BuildDelta does the rest. Fakes
 * in memory take the place of the old file, the output and the site; tests set their public fields
 * to make them misbehave and read back what was written or requested. A support::Error is true
 * when something failed, so ASSERT_FALSE around a call means that it must succeed.
 */
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "support/format.h"
#include "support/test_util.h"
#include "update/chunk_test_util.h"
#include "update/delta_build.h"
#include "update/delta_index.h"
#include "update/delta_plan.h"

namespace update {
namespace {

class MemorySource : public DeltaSource {
 public:
  explicit MemorySource(std::string data) : data(std::move(data)) {}
  support::Error ReadAt(uint64_t offset, void* buf, size_t n) override {
    // The length is compared with what is left after `offset`, since offset + n could wrap around.
    // Testing `offset` first keeps that subtraction from going below zero. A read ending exactly
    // at the end succeeds.
    if (offset > data.size() || n > data.size() - offset) return support::Error::New("read past the end");
    std::memcpy(buf, data.data() + offset, n);
    return support::Error();
  }
  std::string data;
};

class StringSink : public DeltaSink {
 public:
  support::Error Write(std::string_view bytes) override {
    // A write that would pass the limit fails whole and appends nothing, so `data` holds just the
    // writes that succeeded. Reaching the limit exactly is still allowed, and the default limit is
    // the largest size_t, which no test reaches.
    if (data.size() + bytes.size() > failAfter) return support::Error::New("disk full");
    data.append(bytes);
    return support::Error();
  }
  std::string data;
  size_t failAfter = ~size_t{0};
};

// The site: serves byte ranges of `file` in pieces of odd sizes, and can be
// told to misbehave the ways real sites do.
class FakeFetcher : public RangeFetcher {
 public:
  explicit FakeFetcher(std::string file) : file(std::move(file)) {}
  support::Error Fetch(uint64_t offset, uint64_t length, const Deliver& deliver) override {
    // Noted before any failure, so a refused request counts too.
    requests.push_back({offset, length});
    if (fail) return support::Error::New("connection refused");
    // substr cuts a length that runs past the end and throws when the offset itself lies beyond
    // it, so a replaced `file` should be as long as the one the ranges were made for.
    std::string body = file.substr(offset, length);
    if (extra) body += "more";
    if (shortBy) body.resize(body.size() - std::min<size_t>(shortBy, body.size()));
    // Flips one bit in the middle and leaves the length as it is, so only a comparison of hashes
    // can notice.
    if (corrupt && !body.empty()) body[body.size() / 2] ^= 1;
    // The step and the piece handed over use the same expression, so pieces neither overlap nor
    // leave gaps. They start at offsets 0, 1, 3, 7, 15 and so on, doubling up to 4096 bytes at
    // offset 4095; the next, at 8191, has 1 + 3191 = 3192 bytes. Pieces thus end at places
    // unrelated to chunk or row borders, and the receiver has to put them together itself.
    for (size_t i = 0; i < body.size(); i += 1 + (i % 5000)) {
      if (support::Error e = deliver(std::string_view(body).substr(i, 1 + (i % 5000)))) return e;
    }
    return support::Error();
  }
  std::string file;
  std::vector<std::pair<uint64_t, uint64_t>> requests;
  bool fail = false, extra = false, corrupt = false;
  size_t shortBy = 0;
};

// What a launcher does: reads the head, groups its old file, fetches the rows
// it lacks from the table and plans. `rowBytes` hears the table's bytes fetched.
DeltaPlan planOf(const ChunkIndex& published, const std::string& old, uint64_t* rowBytes = nullptr) {
  std::string head, table;
  EXPECT_TRUE(EncodeChunkIndex(published, &head, &table));
  ChunkIndexHead parsed;
  EXPECT_FALSE(ParseChunkIndexHead(head, published.fileSize, "", &parsed));
  // The old file must be cut with the published index's parameters; other cuts would give other
  // chunks and hardly a match.
  OldFileChunks chunks = GroupOldChunks(ChunksOf(old, published.params));
  IndexNeeds needs = FindIndexNeeds(parsed, chunks);
  FakeFetcher site(table);
  ChunkIndex index;
  EXPECT_FALSE(CompleteChunkIndex(parsed, chunks, needs, site, &index));
  // Part of the index comes from the old file's groups and part from the table, yet together they
  // must equal what was published, down to the order of the chunks.
  EXPECT_EQ(index, published);
  EXPECT_EQ(site.requests.size(), needs.rows.size());
  if (rowBytes) *rowBytes = needs.rowBytes;
  return PlanAgainst(index, chunks);
}

TEST(Delta, BuildsEveryKindOfChange) {
  const size_t kSize = 6 << 20;
  const std::string old = RandomBytes(kSize, 11);
  const size_t mid = kSize / 2;
  const uint64_t kMax = kChunkParams.max;
  // Replaces n bytes in place, so the length stays and the bytes behind the edit keep their
  // offsets. An edit that ends at the end of the file works too, as substr at exactly size() gives
  // an empty string.
  auto overwrite = [&](size_t at, size_t n) {
    return old.substr(0, at) + RandomBytes(n, at + 99) + old.substr(at + n);
  };
  struct Case {
    const char* name;
    std::string old;
    std::string now;
    // An edit can spoil the chunk it begins in and the one it ends in, hence the 2 * kMax beside
    // the changed bytes. A grown file needs just one: the old last chunk ended with the file and
    // may now run on into the new bytes.
    uint64_t mostFetched;  // changed bytes plus the chunks around each edit
    size_t mostRanges;
  } cases[] = {
      {"identical", old, old, 0, 0},
      {"edit at the start", old, overwrite(0, 4096), 4096 + 2 * kMax, 1},
      {"edit in the middle", old, overwrite(mid, 4096), 4096 + 2 * kMax, 1},
      {"edit at the end", old, overwrite(kSize - 4096, 4096), 4096 + 2 * kMax, 1},
      {"three scattered edits", old, overwrite(mid, 10).replace(1000000, 10, "0123456789").replace(5000000, 1, "x"),
       3 * (10 + 2 * kMax), 3},
      {"1 MiB inserted", old, old.substr(0, mid) + RandomBytes(1 << 20, 12) + old.substr(mid), (1 << 20) + 2 * kMax, 1},
      {"1 MiB removed", old, old.substr(0, mid) + old.substr(mid + (1 << 20)), 2 * kMax, 1},
      {"grown", old, old + RandomBytes(3 << 20, 13), (3 << 20) + kMax, 1},
      {"shrunk", old, old.substr(0, 2 << 20), kMax, 1},
      {"nothing in common", old, RandomBytes(kSize, 14), kSize, 1},
      {"old file empty", "", old, kSize, 1},
      {"new file empty", old, "", 0, 0},
      {"new file of one short chunk", old, "tiny", 4, 1},
      {"blocks reordered", old, old.substr(mid) + old.substr(0, mid), 4 * kMax, 3},
      {"a chunk listed twice", old, old.substr(0, 1 << 20) + old, 2 * kMax, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkIndex index = IndexOf(c.now);
    DeltaPlan plan = planOf(index, c.old);
    // Each byte of the new file is counted once, as copied or as fetched.
    EXPECT_EQ(plan.copyBytes + plan.fetchBytes, c.now.size());
    EXPECT_LE(plan.fetchBytes, c.mostFetched);
    EXPECT_LE(plan.fetches.size(), c.mostRanges);
    // Ranges are in order, never touch (adjacent ones are joined) and cover
    // exactly the chunks the plan fetches.
    uint64_t sum = 0;
    for (size_t i = 0; i < plan.fetches.size(); ++i) {
      const ByteRange& r = plan.fetches[i];
      sum += r.length;
      if (i > 0) {
        EXPECT_LT(plan.fetches[i - 1].offset + plan.fetches[i - 1].length, r.offset);
      }
      for (uint32_t k = r.firstChunk; k < r.firstChunk + r.chunks; ++k) {
        EXPECT_EQ(plan.source[k], DeltaPlan::kFetch);
      }
    }
    EXPECT_EQ(sum, plan.fetchBytes);

    MemorySource source(c.old);
    FakeFetcher site(c.now);
    StringSink out;
    DeltaBuildResult result;
    uint64_t lastProgress = 0;
    // Progress may repeat a value but never go back.
    ASSERT_FALSE(BuildDelta(index, plan, source, site, out, &result, [&](uint64_t w) {
      EXPECT_GE(w, lastProgress);
      lastProgress = w;
    }));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both files, several MiB each, on a
    // mismatch.
    EXPECT_TRUE(out.data == c.now);
    EXPECT_EQ(result.written, c.now.size());
    EXPECT_EQ(result.fetched, plan.fetchBytes);
    EXPECT_EQ(result.copied, plan.copyBytes);
    EXPECT_EQ(site.requests.size(), plan.fetches.size());
  }
}

// Every way the old file or the site can let the chunked path down ends it
// with ErrDeltaFailed (the caller then downloads the whole file); errors of
// the fetcher and the disk come through as they are.
TEST(Delta, Failures) {
  const std::string old = RandomBytes(3 << 20, 21);
  const std::string now = old.substr(0, 1 << 20) + RandomBytes(300000, 22) + old.substr(1 << 20);
  const ChunkIndex index = IndexOf(now);
  const DeltaPlan plan = planOf(index, old);
  ASSERT_GT(plan.copyBytes, 0u);
  ASSERT_GT(plan.fetchBytes, 0u);
  struct Case {
    const char* name;
    std::function<void(MemorySource*, FakeFetcher*, StringSink*)> setup;
    // Where this is false, the error is the one the fake itself returned. The shrunken old file
    // belongs there because MemorySource reports a plain error; the Files test reads a shortened
    // file through FileDeltaSource and expects ErrDeltaFailed.
    bool deltaFailed;
    const char* why;
  } cases[] = {
      {"old file changed", [](MemorySource* s, FakeFetcher*, StringSink*) { s->data[2 << 20] ^= 1; }, true,
       "the old file changed while it was read"},
      {"old file shrank", [](MemorySource* s, FakeFetcher*, StringSink*) { s->data.resize(2 << 20); }, false,
       "read past the end"},
      {"site sends other bytes", [](MemorySource*, FakeFetcher* f, StringSink*) { f->corrupt = true; }, true,
       "the site sent other bytes than the chunk index lists"},
      {"site sends more", [](MemorySource*, FakeFetcher* f, StringSink*) { f->extra = true; }, true,
       "the site sent more than the"},
      {"site sends less", [](MemorySource*, FakeFetcher* f, StringSink*) { f->shortBy = 1; }, true, " of the "},
      {"site serves another version",
       [&](MemorySource*, FakeFetcher* f, StringSink*) { f->file = RandomBytes(now.size(), 23); }, true, "other bytes"},
      {"site unreachable", [](MemorySource*, FakeFetcher* f, StringSink*) { f->fail = true; }, false,
       "connection refused"},
      {"disk full", [](MemorySource*, FakeFetcher*, StringSink* s) { s->failAfter = 1500000; }, false, "disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(old);
    FakeFetcher site(now);
    StringSink out;
    // The index and plan were made from the unaltered files, so whatever a case changes here comes
    // as a surprise to the build. Source, site and output are new for each case, and no change
    // carries over.
    c.setup(&source, &site, &out);
    DeltaBuildResult result;
    support::Error e = BuildDelta(index, plan, source, site, out, &result);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Is(ErrDeltaFailed), c.deltaFailed) << e.message();
    EXPECT_NE(e.message().find(c.why), std::string::npos) << e.message();
  }
  MemorySource source(old);
  FakeFetcher site(now);
  StringSink out;
  DeltaBuildResult result;
  // An empty plan has no source for any chunk of this index, and the build has to refuse it.
  EXPECT_TRUE(BuildDelta(index, DeltaPlan(), source, site, out, &result));
}

// A build that goes on from a partial file starts at any chunk: inside a
// range of several chunks only the rest of the range is asked for, and the
// bytes written are exactly the rest of the file.
TEST(Delta, GoesOnFromAChunk) {
  const std::string old = RandomBytes(4 << 20, 41);
  const std::string now = old.substr(0, 1 << 20) + RandomBytes(400000, 42) + old.substr(1 << 20);
  const ChunkIndex index = IndexOf(now);
  const DeltaPlan plan = planOf(index, old);
  // With a single range, the requests below can all be checked against the same end.
  ASSERT_EQ(plan.fetches.size(), 1u);
  const ByteRange& range = plan.fetches[0];
  // Starting at firstChunk + 2 must leave chunks of the range on both sides.
  ASSERT_GT(range.chunks, 3u);
  struct Case {
    const char* name;
    size_t from;
  } cases[] = {
      {"the first chunk", 0},
      {"a copied chunk", 1},
      {"the first chunk of a range", range.firstChunk},
      {"inside a range", range.firstChunk + 2},
      {"the last chunk", index.count() - 1},
      {"after the last chunk", index.count()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t offset = 0;
    // The start's byte offset is the sum of the lengths before it. For index.count() that is the
    // whole file size, and now.substr(offset) is then empty.
    for (size_t i = 0; i < c.from; ++i) offset += index.lengths[i];
    MemorySource source(old);
    FakeFetcher site(now);
    StringSink out;
    DeltaBuildResult result;
    ASSERT_FALSE(BuildDelta(index, plan, source, site, out, &result, nullptr, c.from));
    EXPECT_TRUE(out.data == now.substr(offset));
    EXPECT_EQ(result.written, now.size() - offset);
    for (const auto& [at, length] : site.requests) {
      EXPECT_GE(at, offset);
      // A resumed request may start later but must still end where the range does. When the start
      // lies behind the range, no request for one byte or more can meet both conditions, so none
      // may be made.
      EXPECT_EQ(at + length, range.offset + range.length);
    }
  }
  MemorySource source(old);
  FakeFetcher site(now);
  StringSink out;
  DeltaBuildResult result;
  // Starting at count() is a finished file and succeeds, as the last case above shows; one more is
  // out of range and must fail.
  EXPECT_TRUE(BuildDelta(index, plan, source, site, out, &result, nullptr, index.count() + 1));
}

// The old file from disk: a missing one has no chunks and everything is
// fetched; one cut short after planning fails the build.
TEST(Delta, Files) {
  support::TempDir dir;
  const std::string old = RandomBytes(3 << 20, 31);
  const std::string now = old.substr(0, 2 << 20) + "inserted" + old.substr(2 << 20);
  dir.Write("old", old);
  const ChunkIndex index = IndexOf(now);
  OldFileChunks none;
  ASSERT_FALSE(ChunkOldFile(dir.Path("missing"), kChunkParams, &none));
  EXPECT_TRUE(none.chunks.empty());
  EXPECT_EQ(PlanAgainst(index, none).fetchBytes, now.size());
  OldFileChunks chunks;
  ASSERT_FALSE(ChunkOldFile(dir.Path("old"), kChunkParams, &chunks));
  EXPECT_EQ(chunks.chunks.size(), ChunksOf(old).size());
  DeltaPlan plan = PlanAgainst(index, chunks);
  // The 8 is the length of "inserted"; the rest allows for the chunks around it.
  EXPECT_LE(plan.fetchBytes, 2 * kChunkParams.max + 8);

  support::File f;
  ASSERT_FALSE(support::File::OpenRead(dir.Path("old"), &f));
  FileDeltaSource source(&f);
  FakeFetcher site(now);
  StringSink out;
  DeltaBuildResult result;
  ASSERT_FALSE(BuildDelta(index, plan, source, site, out, &result));
  EXPECT_TRUE(out.data == now);

  // The plan still copies chunks from beyond the first MiB, which the file on disk no longer has.
  // It is opened again, and a second sink is used because `out` holds the first build's output.
  dir.Write("old", old.substr(0, 1 << 20));
  support::File cut;
  ASSERT_FALSE(support::File::OpenRead(dir.Path("old"), &cut));
  FileDeltaSource cutSource(&cut);
  StringSink out2;
  support::Error e = BuildDelta(index, plan, cutSource, site, out2, &result);
  EXPECT_TRUE(e.Is(ErrDeltaFailed)) << e.message();
}

// An edit costs the rows of the few groups around it, not the whole table.
TEST(Delta, RowsFetchedStayLocal) {
  const std::string old = RandomBytes(64 << 20, 41);
  const size_t mid = old.size() / 2;
  struct Case {
    const char* name;
    std::string now;
    size_t groups;  // at most this many groups' rows fetched
  } cases[] = {
      {"identical", old, 0},
      {"4 KiB overwritten", old.substr(0, mid) + RandomBytes(4096, 42) + old.substr(mid + 4096), 3},
      {"1 MiB inserted", old.substr(0, mid) + RandomBytes(1 << 20, 43) + old.substr(mid), 4},
      {"1 MiB removed", old.substr(0, mid) + old.substr(mid + (1 << 20)), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t rowBytes = 0;
    // The plan is not needed here, but planOf also checks that the completed index equals the
    // published one.
    planOf(IndexOf(c.now), old, &rowBytes);
    EXPECT_LE(rowBytes, c.groups * kGroupMaxChunks * kChunkRowSize);
  }
}

// A site that sends other rows than the head lists, too many or too few,
// fails with ErrBadChunkIndex; its connection errors come through as they are.
TEST(Delta, HostileTables) {
  const std::string old = RandomBytes(8 << 20, 51);
  const std::string now = old.substr(0, 4 << 20) + RandomBytes(100000, 52) + old.substr(4 << 20);
  ChunkIndex published = IndexOf(now);
  std::string head, table;
  ASSERT_TRUE(EncodeChunkIndex(published, &head, &table));
  ChunkIndexHead parsed;
  ASSERT_FALSE(ParseChunkIndexHead(head, now.size(), "", &parsed));
  OldFileChunks chunks = GroupOldChunks(ChunksOf(old));
  IndexNeeds needs = FindIndexNeeds(parsed, chunks);
  ASSERT_GT(needs.matchedGroups, 0u);
  // Without rows to fetch, the site would not be asked and none of the cases below could fail.
  ASSERT_GT(needs.rowBytes, 0u);
  struct Case {
    const char* name;
    std::function<void(FakeFetcher*)> setup;
    bool bad;
    const char* why;
  } cases[] = {
      {"one bit flipped", [](FakeFetcher* f) { f->corrupt = true; }, true, "do not match it"},
      {"a row more", [](FakeFetcher* f) { f->extra = true; }, true, "more than the"},
      {"a byte short", [](FakeFetcher* f) { f->shortBy = 1; }, true, "bytes of the chunk table asked for"},
      {"another file's table", [&](FakeFetcher* f) { f->file = std::string(table.size(), 'x'); }, true,
       "do not match it"},
      {"unreachable", [](FakeFetcher* f) { f->fail = true; }, false, "connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFetcher site(table);
    c.setup(&site);
    ChunkIndex index;
    support::Error e = CompleteChunkIndex(parsed, chunks, needs, site, &index);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Is(ErrBadChunkIndex), c.bad) << e.message();
    EXPECT_NE(e.message().find(c.why), std::string::npos) << e.message();
  }

  // Rows that match their group's hash but list a chunk no chunking makes.
  ChunkIndex forged;
  forged.params = kChunkParams;
  // Only the first chunk breaks the limits, by one byte over the maximum, and the expected message
  // calls it chunk 1, counting from one. The file size is the true sum of the lengths, so the
  // sizes agree and the encoder and the head parser both accept the index.
  forged.lengths = {kChunkParams.max + 1, kChunkParams.min, kChunkParams.min};
  forged.hashes.resize(3);
  forged.fileSize = kChunkParams.max + 1 + 2 * kChunkParams.min;
  ASSERT_TRUE(EncodeChunkIndex(forged, &head, &table));
  ASSERT_FALSE(ParseChunkIndexHead(head, forged.fileSize, "", &parsed));
  // With no old chunks no group can match, so the forged rows have to come from the table.
  OldFileChunks nothing;
  FakeFetcher site(table);
  ChunkIndex index;
  support::Error e = CompleteChunkIndex(parsed, nothing, FindIndexNeeds(parsed, nothing), site, &index);
  EXPECT_TRUE(e.Is(ErrBadChunkIndex));
  EXPECT_NE(e.message().find("chunk 1 is"), std::string::npos) << e.message();
}

}  // namespace
}  // namespace update
