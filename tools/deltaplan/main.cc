// vorn-deltaplan: chunks a new file into its index and an old file against
// it, and prints what a launcher holding the old file would fetch, with the
// time each step took. One "key value" line per figure, for scripts.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/flags.h"
#include "support/fs.h"
#include "update/chunk_index.h"
#include "update/chunker.h"
#include "update/delta_index.h"
#include "update/delta_plan.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The chunk table on the site, in memory.
class TableFetcher : public update::RangeFetcher {
 public:
  explicit TableFetcher(const std::string& table) : table_(table) {}
  support::Error Fetch(uint64_t offset, uint64_t length, const Deliver& deliver) override {
    return deliver(std::string_view(table_).substr(offset, length));
  }

 private:
  const std::string& table_;
};

// The chunker's own speed, without the disk: chunks and hashes 256 MiB of
// the file in memory a few times, on one core. Bytes per CPU second, so that
// other work on the machine does not count.
int speed(const std::string& path, const update::ChunkParams& params) {
  std::string data;
  support::File f;
  if (support::Error e = support::File::OpenRead(path, &f)) {
    std::fprintf(stderr, "vorn-deltaplan: %s\n", e.message().c_str());
    return 1;
  }
  data.resize(256 << 20);
  size_t got = 0, total = 0;
  while (total < data.size() && !f.Read(data.data() + total, data.size() - total, &got) && got > 0) total += got;
  data.resize(total);
  double best = 0;
  for (int run = 0; run < 5; ++run) {
    size_t chunks = 0;
    double start = cpuSeconds();
    update::Chunker c(params, [&](const update::Chunk&) { ++chunks; });
    c.Update(data.data(), data.size());
    c.Finish();
    double t = cpuSeconds() - start;
    if (t > 0) best = std::max(best, static_cast<double>(data.size()) / t);
  }
  std::printf("chunking_bytes_per_cpu_second %.0f\n", best);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t min = 0, avg = 0, max = 0;
  support::FlagSet flags("vorn-deltaplan");
  flags.SetInterspersed(true);
  flags.Uint("min", &min, update::kChunkParams.min, 64u << 20, "minimum chunk size in bytes");
  flags.Uint("avg", &avg, update::kChunkParams.avg, 64u << 20, "average chunk size in bytes (a power of two)");
  flags.Uint("max", &max, update::kChunkParams.max, 64u << 20, "maximum chunk size in bytes");
  bool speedOnly = false;
  flags.Bool("speed", &speedOnly, false, "only measure the chunker's speed on NEW (CPU time, in memory)");
  std::vector<std::string> args(argv + 1, argv + argc);
  // Asked for (-h), the usage is the answer and goes to standard output; after a mistake, to standard error.
  auto usage = [&](FILE* to = stderr) {
    std::fprintf(to,
                 "usage: vorn-deltaplan [--min N --avg N --max N] OLD NEW\n\n"
                 "Prints what a chunked update from OLD (a missing file is allowed) to NEW would fetch:\n"
                 "the index's size, the bytes and ranges fetched, the bytes copied, and the chunking times.\n\n%s",
                 flags.Defaults().c_str());
  };
  switch (flags.Parse(args)) {
    case support::FlagSet::Outcome::kHelp:
      usage(stdout);
      return 0;
    case support::FlagSet::Outcome::kError:
      std::fprintf(stderr, "%s\n", flags.error().c_str());
      usage();
      return 2;
    case support::FlagSet::Outcome::kOk:
      break;
  }
  update::ChunkParams params{static_cast<uint32_t>(min), static_cast<uint32_t>(avg), static_cast<uint32_t>(max)};
  if (flags.args().size() != 2 || !update::ValidChunkParams(params)) {
    usage();
    return 2;
  }
  if (speedOnly) return speed(flags.args()[1], params);
  const std::string& oldPath = flags.args()[0];
  const std::string& newPath = flags.args()[1];

  // The publisher's side: the index of the new file.
  auto start = std::chrono::steady_clock::now();
  update::ChunkIndexBuilder builder(params);
  if (support::Error e = update::ChunkFile(newPath, params, [&](const update::Chunk& c) { builder.Add(c); })) {
    std::fprintf(stderr, "vorn-deltaplan: %s\n", e.message().c_str());
    return 1;
  }
  update::ChunkIndex published = builder.Finish({});
  std::string head, table;
  if (!update::EncodeChunkIndex(published, &head, &table)) {
    std::fprintf(stderr, "vorn-deltaplan: %s cuts into too many small chunks to be published with an index\n",
                 newPath.c_str());
    return 1;
  }
  double indexTime = seconds(start);

  // The launcher's side: the head, the old file's chunks, the rows it lacks,
  // the plan.
  start = std::chrono::steady_clock::now();
  update::ChunkIndexHead parsed;
  if (support::Error e = update::ParseChunkIndexHead(head, published.fileSize, "", &parsed, params)) {
    std::fprintf(stderr, "vorn-deltaplan: %s\n", e.message().c_str());
    return 1;
  }
  update::OldFileChunks old;
  if (support::Error e = update::ChunkOldFile(oldPath, params, &old)) {
    std::fprintf(stderr, "vorn-deltaplan: %s\n", e.message().c_str());
    return 1;
  }
  update::IndexNeeds needs = update::FindIndexNeeds(parsed, old);
  TableFetcher site(table);
  update::ChunkIndex index;
  if (support::Error e = update::CompleteChunkIndex(parsed, old, needs, site, &index)) {
    std::fprintf(stderr, "vorn-deltaplan: %s\n", e.message().c_str());
    return 1;
  }
  update::DeltaPlan plan = update::PlanAgainst(index, old);
  double planTime = seconds(start);
  if (index != published) {
    std::fprintf(stderr,
                 "vorn-deltaplan: the index put together from the head and the rows is not the one published\n");
    return 1;
  }
  // With no group in common the chunk table is not worth its bytes: the
  // launcher downloads the whole file.
  bool whole = needs.matchedGroups == 0;
  std::printf(
      "size %llu\nchunks %zu\ngroups %zu\nhead_bytes %zu\ntable_bytes %zu\nmatched_groups %zu\n"
      "row_bytes %llu\nrow_ranges %zu\nfetch_bytes %llu\nranges %zu\ncopy_bytes %llu\nwhole %d\n"
      "index_seconds %.3f\nplan_seconds %.3f\n",
      static_cast<unsigned long long>(index.fileSize), index.count(), parsed.groups.size(), head.size(), table.size(),
      needs.matchedGroups, static_cast<unsigned long long>(needs.rowBytes), needs.rows.size(),
      static_cast<unsigned long long>(whole ? index.fileSize : plan.fetchBytes),
      whole ? size_t{1} : plan.fetches.size(), static_cast<unsigned long long>(whole ? 0 : plan.copyBytes),
      whole ? 1 : 0, indexTime, planTime);
  return 0;
}
