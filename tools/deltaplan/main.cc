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
  auto usage = [&] {
    std::fprintf(stderr,
                 "usage: vorn-deltaplan [--min N --avg N --max N] OLD NEW\n\n"
                 "Prints what a chunked update from OLD (a missing file is allowed) to NEW would fetch:\n"
                 "the index's size, the bytes and ranges fetched, the bytes copied, and the chunking times.\n\n%s",
                 flags.Defaults().c_str());
  };
  switch (flags.Parse(args)) {
    case support::FlagSet::Outcome::kHelp:
      usage();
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

  auto start = std::chrono::steady_clock::now();
  update::ChunkIndexBuilder builder(params);
  if (support::Error e = update::ChunkFile(newPath, params, [&](const update::Chunk& c) { builder.Add(c); })) {
    std::fprintf(stderr, "vorn-deltaplan: %s\n", e.message().c_str());
    return 1;
  }
  update::ChunkIndex index = builder.Finish({});
  double indexTime = seconds(start);
  uint64_t indexBytes = update::EncodeChunkIndex(index).size();

  start = std::chrono::steady_clock::now();
  update::DeltaPlan plan;
  if (support::Error e = update::PlanFromFile(index, oldPath, &plan)) {
    std::fprintf(stderr, "vorn-deltaplan: %s\n", e.message().c_str());
    return 1;
  }
  double planTime = seconds(start);
  std::printf(
      "size %llu\nchunks %zu\nindex_bytes %llu\nfetch_bytes %llu\nranges %zu\ncopy_bytes %llu\n"
      "index_seconds %.3f\nplan_seconds %.3f\n",
      static_cast<unsigned long long>(index.fileSize), index.count(), static_cast<unsigned long long>(indexBytes),
      static_cast<unsigned long long>(plan.fetchBytes), plan.fetches.size(),
      static_cast<unsigned long long>(plan.copyBytes), indexTime, planTime);
  return 0;
}
