#include "update/part_writer.h"

#include <xxhash.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "support/format.h"
#include "support/sha256.h"

namespace update {

struct PartWriter::impl {
  struct block {
    std::unique_ptr<char[]> data{new char[kPartBlock]};
    size_t len = 0;
    bool write = false;  // false: bytes already in the file, only hashed
    std::string_view bytes() const { return {data.get(), len}; }
  };
  static constexpr size_t kNone = ~size_t{0};

  explicit impl(support::File* f) : file(f), blocks(kPartBlocks) {
    XXH64_reset(&xxh, 0);
    for (size_t i = 0; i < blocks.size(); ++i) free.push_back(i);
    hasher = std::thread([this] { hash(); });
  }

  ~impl() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stop = true;
    }
    changed.notify_all();
    hasher.join();
  }

  // The hashing thread: SHA-256 over the blocks in the order they were filled.
  void hash() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      changed.wait(lock, [&] { return stop || !queued.empty(); });
      if (queued.empty()) return;
      size_t b = queued.front();
      queued.pop_front();
      ++hashing;
      lock.unlock();
      strong.Update(blocks[b].bytes());
      lock.lock();
      --hashing;
      free.push_back(b);
      changed.notify_all();
    }
  }

  // Bytes taken or written go through a block of their kind.
  void add(std::string_view bytes, bool write) {
    XXH64_update(&xxh, bytes.data(), bytes.size());
    size += bytes.size();
    while (!bytes.empty()) {
      if (current != kNone && blocks[current].write != write) submit();
      if (current == kNone) {
        std::unique_lock<std::mutex> lock(mu);
        changed.wait(lock, [&] { return !free.empty(); });
        current = free.back();
        free.pop_back();
        blocks[current].len = 0;
        blocks[current].write = write;
      }
      block& b = blocks[current];
      size_t take = std::min(bytes.size(), kPartBlock - b.len);
      std::memcpy(b.data.get() + b.len, bytes.data(), take);
      b.len += take;
      bytes.remove_prefix(take);
      if (b.len == kPartBlock) submit();
    }
  }

  // Hands the block being filled to the hashing thread and writes it
  // meanwhile; both only read it until the hashing thread frees it.
  void submit() {
    const block& b = blocks[current];
    {
      std::lock_guard<std::mutex> lock(mu);
      queued.push_back(current);
    }
    changed.notify_all();
    current = kNone;
    if (b.write && !failed) failed = file->Write(b.bytes());
  }

  void drain() {
    if (current != kNone) submit();
    std::unique_lock<std::mutex> lock(mu);
    changed.wait(lock, [&] { return queued.empty() && hashing == 0; });
  }

  support::File* file;
  XXH64_state_t xxh;
  uint64_t size = 0;
  support::Error failed;
  std::vector<block> blocks;
  size_t current = kNone;  // the block being filled, the writer's alone

  // Shared with the hashing thread.
  std::mutex mu;
  std::condition_variable changed;
  std::deque<size_t> queued;
  std::vector<size_t> free;
  int hashing = 0;
  bool stop = false;
  support::Sha256 strong;  // the hashing thread's until drained
  std::thread hasher;
};

PartWriter::PartWriter(support::File* file) : p_(std::make_unique<impl>(file)) {}

PartWriter::~PartWriter() = default;

support::Error PartWriter::Write(std::string_view bytes) {
  if (p_->failed) return p_->failed;
  p_->add(bytes, true);
  return p_->failed;
}

void PartWriter::Take(std::string_view bytes) { p_->add(bytes, false); }

void PartWriter::Reset() {
  p_->drain();
  XXH64_reset(&p_->xxh, 0);
  p_->strong.Reset();
  p_->size = 0;
  p_->failed = support::Error();
}

support::Error PartWriter::Flush() {
  p_->drain();
  return p_->failed;
}

uint64_t PartWriter::size() const { return p_->size; }

std::string PartWriter::xxh64() const {
  return support::Sprintf("%016x", static_cast<uint64_t>(XXH64_digest(&p_->xxh)));
}

support::Error PartWriter::sha256(std::string* hex) {
  p_->drain();
  return p_->strong.Finish(hex);
}

}  // namespace update
