#include "update/chunker.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <bit>
#include <memory>

#include "support/format.h"
#include "support/fs.h"

namespace update {
namespace {

// The gear table: 256 values of splitmix64 from a fixed seed. Part of the
// index format; the tests pin its first values and check that a long run of
// any one byte value (zero padding, say) is cut only at the maximum size.
constexpr std::array<uint64_t, 256> makeGear() {
  std::array<uint64_t, 256> g{};
  uint64_t x = 0x766f726e63686e6bULL;
  for (auto& v : g) {
    x += 0x9e3779b97f4a7c15ULL;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    v = z ^ (z >> 31);
  }
  return g;
}
constexpr std::array<uint64_t, 256> kGear = makeGear();

// Bit k of the gear hash depends only on the last k+1 bytes, so the masks
// take the top bits: the cut then depends on the last 64 bytes.
uint64_t topBits(int bits) { return bits <= 0 ? 0 : ~uint64_t{0} << (64 - bits); }

int log2Of(uint32_t v) { return std::bit_width(v) - 1; }

// Rolls the gear hash `h` over p[from, to) and returns the position of the
// first byte after which `mask` matches, or `to`. Unrolled: this loop is
// the chunker's whole cost.
inline size_t scan(const uint8_t* p, size_t from, size_t to, uint64_t* hash, uint64_t mask) {
  uint64_t h = *hash;
  size_t i = from;
  for (; i + 4 <= to; i += 4) {
    h = (h << 1) + kGear[p[i]];
    if (!(h & mask)) goto hit;
    h = (h << 1) + kGear[p[i + 1]];
    if (!(h & mask)) {
      i += 1;
      goto hit;
    }
    h = (h << 1) + kGear[p[i + 2]];
    if (!(h & mask)) {
      i += 2;
      goto hit;
    }
    h = (h << 1) + kGear[p[i + 3]];
    if (!(h & mask)) {
      i += 3;
      goto hit;
    }
  }
  for (; i < to; ++i) {
    h = (h << 1) + kGear[p[i]];
    if (!(h & mask)) goto hit;
  }
hit:
  *hash = h;
  return i;
}

}  // namespace

bool ValidChunkParams(const ChunkParams& p) {
  return p.min >= 64 && p.min <= p.avg && p.avg <= p.max && p.avg >= 256 && std::has_single_bit(p.avg) &&
         p.max <= (4u << 20);
}

Hash128 HashBytes(std::string_view data) {
  XXH128_hash_t h = XXH3_128bits(data.data(), data.size());
  return {h.high64, h.low64};
}

std::string HashHex(const Hash128& h) { return support::Sprintf("%016x%016x", h.hi, h.lo); }

size_t FindCut(const ChunkParams& params, const uint8_t* data, size_t n) {
  if (n <= params.min) return n;
  const uint64_t maskSmall = topBits(log2Of(params.avg) + 2);
  const uint64_t maskLarge = topBits(log2Of(params.avg) - 2);
  size_t end = std::min<size_t>(n, params.max);
  size_t normal = std::min<size_t>(end, params.avg);
  uint64_t h = 0;
  size_t i = scan(data, params.min, normal, &h, maskSmall);
  if (i < normal) return i + 1;
  i = scan(data, i, end, &h, maskLarge);
  return i < end ? i + 1 : end;
}

struct Chunker::HashState {
  XXH3_state_t xxh;
};

Chunker::Chunker(const ChunkParams& params, Emit emit)
    : params_(params),
      emit_(std::move(emit)),
      maskSmall_(topBits(log2Of(params.avg) + 2)),
      maskLarge_(topBits(log2Of(params.avg) - 2)),
      state_(std::make_unique<HashState>()) {
  XXH3_128bits_reset(&state_->xxh);
}

Chunker::~Chunker() = default;

void Chunker::cut(const uint8_t* p, size_t n) {
  XXH3_128bits_update(&state_->xxh, p, n);
  len_ += static_cast<uint32_t>(n);
  XXH128_hash_t h = XXH3_128bits_digest(&state_->xxh);
  emit_(Chunk{offset_, len_, {h.high64, h.low64}});
  offset_ += len_;
  len_ = 0;
  gear_ = 0;
  XXH3_128bits_reset(&state_->xxh);
}

void Chunker::Update(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    if (len_ < params_.min) {
      // Below the minimum no cut can happen: the bytes are only hashed.
      size_t take = std::min<size_t>(n, params_.min - len_);
      XXH3_128bits_update(&state_->xxh, p, take);
      len_ += static_cast<uint32_t>(take);
      p += take;
      n -= take;
      continue;
    }
    size_t room = params_.max - len_;
    size_t end = std::min(n, room);
    size_t normal = len_ < params_.avg ? std::min<size_t>(end, params_.avg - len_) : 0;
    uint64_t h = gear_;
    size_t i = scan(p, 0, normal, &h, maskSmall_);
    if (i == normal) i = scan(p, i, end, &h, maskLarge_);
    if (i < end || end == room) {
      size_t take = i < end ? i + 1 : end;
      cut(p, take);
      p += take;
      n -= take;
      continue;
    }
    XXH3_128bits_update(&state_->xxh, p, end);
    len_ += static_cast<uint32_t>(end);
    gear_ = h;
    p += end;
    n -= end;
  }
}

void Chunker::Finish() {
  if (len_ > 0) cut(nullptr, 0);
}

support::Error ChunkFile(const std::string& path, const ChunkParams& params, const Chunker::Emit& emit) {
  support::File f;
  if (support::Error e = support::File::OpenRead(path, &f)) return e;
  constexpr size_t kBuf = 1 << 20;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kBuf]);
  Chunker chunker(params, emit);
  for (;;) {
    size_t got = 0;
    if (support::Error e = f.Read(buf.get(), kBuf, &got)) return e;
    if (got == 0) break;
    chunker.Update(buf.get(), got);
  }
  chunker.Finish();
  return support::Error();
}

}  // namespace update
